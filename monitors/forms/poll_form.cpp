#include "poll_form.h"
#include "form_window.h"

#include <commctrl.h>
#include <objbase.h>

#include <memory>
#include <string>
#include <vector>

#include "listview_board.h"

namespace telo::monitors {

namespace {

constexpr UINT kTimerInterval = 100;
constexpr UINT_PTR kTimer1 = 1;
constexpr int kListView1Id = 1, kBarId = 2, kLabel1Id = 3, kCombo1Id = 4, kLabel2Id = 5, kCombo2Id = 6, kButton1Id = 7;
// The drop-down part of a list: room for several devices before it scrolls.
constexpr int kDropDownHeight = 160;
constexpr wchar_t kBarClass[] = L"PollBar";

struct Form {
  const PollFormSpec* spec = nullptr;
  DeviceLibrary* library = nullptr;
  HWND window = nullptr;
  HWND list = nullptr;
  HWND bar = nullptr;
  HWND combo1 = nullptr;
  HWND combo2 = nullptr;
  HFONT font = nullptr;
  std::unique_ptr<ListViewBoard> board;
  bool closed = false;
};

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

int Scaled(int pixels96) { return MulDiv(pixels96, ScreenDpi(), 96); }

// "MS Sans Serif" 8 point: 11 pixels high at 96 dots per inch.
HFONT FormFont() {
  return CreateFontW(-Scaled(11), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
}

HWND Child(HWND parent, const wchar_t* windowClass, DWORD style, const BarControl& c, int id, int height) {
  return CreateWindowExW(0, windowClass, c.text, WS_CHILD | WS_VISIBLE | style, Scaled(c.x), Scaled(c.y),
                         Scaled(c.width), height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
}

std::string ShownText(HWND combo) {
  const auto length = static_cast<int>(GetWindowTextLengthW(combo));
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(combo, text.data(), length + 1)));
  return ToUtf8(text);
}

void LayOut(Form& f, int innerWidth, int innerHeight) {
  if (f.list == nullptr || f.bar == nullptr) return;
  const BarLayout l = LayOutBar(innerWidth, innerHeight, Scaled(f.spec->barHeight));
  MoveWindow(f.list, l.list.x, l.list.y, l.list.width, l.list.height, TRUE);
  MoveWindow(f.bar, l.bar.x, l.bar.y, l.bar.width, l.bar.height, TRUE);
}

void CreateControls(Form& f) {
  const PollFormSpec& s = *f.spec;
  RECT inner{};
  GetClientRect(f.window, &inner);
  f.font = FormFont();
  f.list = CreateReportListView(f.window, kListView1Id, 0, 0, inner.right, inner.bottom);
  // A control parent, so that the tab key reaches the controls on the bar.
  f.bar =
      CreateWindowExW(s.barExStyle | WS_EX_CONTROLPARENT, kBarClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                      inner.right, Scaled(s.barHeight), f.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBarId)),
                      reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(f.window, GWLP_HINSTANCE)), nullptr);
  const HWND label1 =
      Child(f.bar, L"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX, s.label1, kLabel1Id, Scaled(s.label1.height));
  f.combo1 = Child(f.bar, WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, s.combo1, kCombo1Id,
                   Scaled(kDropDownHeight));
  const HWND label2 =
      Child(f.bar, L"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX, s.label2, kLabel2Id, Scaled(s.label2.height));
  f.combo2 = Child(f.bar, WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, s.combo2, kCombo2Id,
                   Scaled(kDropDownHeight));
  const HWND button =
      Child(f.bar, WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP, s.button, kButton1Id, Scaled(s.button.height));
  for (HWND control : {f.list, label1, f.combo1, label2, f.combo2, button})
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(f.font), FALSE);
  LayOut(f, inner.right, inner.bottom);

  SendMessageW(f.list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  f.board = std::make_unique<ListViewBoard>(f.list);
  for (size_t k = 0; k < kPollHeaders.size(); ++k)
    f.board->AddColumn(kPollHeaders[k],
                       s.widthsAfterCaptions ? ListViewBoard::kDefaultColumnWidth : Scaled(kPollColumnWidths[k]));
  if (s.widthsAfterCaptions) {
    for (size_t k = 0; k < kPollColumnWidths.size(); ++k)
      SendMessageW(f.list, LVM_SETCOLUMNWIDTH, k, MAKELPARAM(Scaled(kPollColumnWidths[k]), 0));
  }
}

// The form's creation: rows and device lists filled before the first tick.
void Load(Form& f) {
  const std::vector<std::string> devices = StartPolling(*f.board, *f.library, f.spec->style);
  for (const std::string& device : devices) {
    const std::wstring text = ToWide(device);
    SendMessageW(f.combo1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(f.combo2, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  SetTimer(f.window, kTimer1, kTimerInterval, nullptr);
}

// The bar hands its controls' notifications to the form.
LRESULT CALLBACK BarProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) return SendMessageW(GetParent(bar), message, wParam, lParam);
  return DefWindowProcW(bar, message, wParam, lParam);
}

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* f = reinterpret_cast<Form*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_SIZE:
      if (f != nullptr) LayOut(*f, LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_TIMER:
      if (f != nullptr && wParam == kTimer1 && f->board != nullptr) PollTick(*f->board, *f->library, f->spec->style);
      return 0;
    case WM_COMMAND:
      if (f != nullptr && LOWORD(wParam) == kButton1Id && HIWORD(wParam) == BN_CLICKED)
        SwapChosenDevices(*f->library, ShownText(f->combo1), ShownText(f->combo2));
      return 0;
    case WM_CLOSE:
      // Once, however many times the window is asked to close.
      if (f != nullptr && !f->closed) {
        f->closed = true;
        ClosePolling(*f->library, f->spec->style);
      }
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      KillTimer(window, kTimer1);
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Releases COM after everything that may use it is gone.
struct ComApartment {
  ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComApartment() { CoUninitialize(); }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
};

}  // namespace

int RunPollForm(HINSTANCE instance, int show, const PollFormSpec& spec, DeviceLibrary& library) {
  const ComApartment com;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  WNDCLASSEXW bar{};
  bar.cbSize = sizeof bar;
  bar.lpfnWndProc = &BarProc;
  bar.hInstance = instance;
  bar.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  bar.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  bar.lpszClassName = kBarClass;
  if (RegisterClassExW(&bar) == 0) return 1;

  Form form;
  form.spec = &spec;
  form.library = &library;
  form.window = CreateCentredForm(instance, spec.className, &FormProc, L"Form1", Scaled(spec.width),
                                  Scaled(spec.height), spec.outerSize ? FormSize::kOuter : FormSize::kClient, &form);
  if (form.window == nullptr) return 1;
  CreateControls(form);
  Load(form);
  ShowWindow(form.window, show);
  UpdateWindow(form.window);

  const int code = RunMessageLoop(form.window);
  form.board.reset();
  if (form.font != nullptr) DeleteObject(form.font);
  return code;
}

}  // namespace telo::monitors
