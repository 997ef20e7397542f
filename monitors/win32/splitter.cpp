#include "splitter.h"

#include <windowsx.h>

namespace telo::monitors {
namespace {

struct SplitterState {
  SplitterTarget target;
  bool dragging = false;
  int startY = 0;  // screen coordinates: the splitter itself moves during a drag
  int startHeight = 0;
};

int ScreenY(HWND window, LPARAM lParam) {
  POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ClientToScreen(window, &p);
  return p.y;
}

LRESULT CALLBACK SplitterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
  }
  auto* state = reinterpret_cast<SplitterState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (state == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      delete state;
      return DefWindowProcW(window, message, wParam, lParam);
    case WM_LBUTTONDOWN:
      state->dragging = true;
      state->startY = ScreenY(window, lParam);
      state->startHeight = state->target.height();
      SetCapture(window);
      return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      if (state->dragging) {
        const int delta = ScreenY(window, lParam) - state->startY;
        state->target.resize(SplitterDrag(state->startHeight, delta, state->target.range()));
        if (message == WM_LBUTTONUP) {
          state->dragging = false;
          ReleaseCapture();
        }
      }
      return 0;
    case WM_CAPTURECHANGED:
      state->dragging = false;
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND CreateSplitter(HWND parent, int id, SplitterTarget target) {
  const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!GetClassInfoExW(instance, kSplitterClass, &wc)) {
    wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &SplitterProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_SIZENS);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kSplitterClass;
    RegisterClassExW(&wc);
  }
  // From WM_NCCREATE on, the window deletes it when it goes.
  auto* state = new SplitterState{std::move(target)};
  const HWND window = CreateWindowExW(0, kSplitterClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, state);
  return window;
}

}  // namespace telo::monitors
