#include "panel.h"

#include <string>

namespace telo::monitors {
namespace {

struct PanelLook {
  COLORREF colour;
  COLORREF textColour;
  HFONT font = nullptr;
};

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
  }
  auto* look = reinterpret_cast<PanelLook*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      delete look;
      break;
    case WM_SETTEXT: {
      const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
      InvalidateRect(window, nullptr, TRUE);
      return result;
    }
    case WM_SETFONT:
      if (look != nullptr) look->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam) != 0) InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(look != nullptr ? look->font : nullptr);
    case WM_SIZE:
      // The text stays centred.
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      if (look == nullptr) break;
      PAINTSTRUCT ps;
      const HDC dc = BeginPaint(window, &ps);
      RECT r{};
      GetClientRect(window, &r);
      SetBkColor(dc, look->colour);
      ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
      RECT bevel = r;
      DrawEdge(dc, &bevel, BDR_SUNKENOUTER, BF_RECT);
      const int length = GetWindowTextLengthW(window);
      std::wstring text(static_cast<size_t>(length) + 1, L'\0');
      GetWindowTextW(window, text.data(), length + 1);
      text.resize(static_cast<size_t>(length));
      const HGDIOBJ old = SelectObject(dc, look->font != nullptr ? look->font : GetStockObject(DEFAULT_GUI_FONT));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, look->textColour);
      DrawTextW(dc, text.c_str(), length, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      SelectObject(dc, old);
      EndPaint(window, &ps);
      return 0;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND CreatePanel(HWND parent, int id, const wchar_t* caption, COLORREF colour, COLORREF textColour) {
  const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!GetClassInfoExW(instance, kPanelClass, &wc)) {
    wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &PanelProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = kPanelClass;
    RegisterClassExW(&wc);
  }
  // From WM_NCCREATE on, the window deletes it when it goes.
  auto* look = new PanelLook{colour, textColour};
  const HWND window = CreateWindowExW(0, kPanelClass, caption, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, look);
  return window;
}

}  // namespace telo::monitors
