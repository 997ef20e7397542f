#include "form_window.h"

namespace telo::monitors {

HWND CreateCentredForm(HINSTANCE instance, const wchar_t* className, WNDPROC procedure, const wchar_t* caption,
                       int width, int height, FormSize size, void* param) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = procedure;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = className;
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;

  const DWORD style = WS_OVERLAPPEDWINDOW;
  RECT frame{0, 0, width, height};
  if (size == FormSize::kClient) AdjustWindowRectEx(&frame, style, FALSE, 0);
  const int outerWidth = frame.right - frame.left;
  const int outerHeight = frame.bottom - frame.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - outerWidth) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - outerHeight) / 2;
  return CreateWindowExW(0, className, caption, style, x, y, outerWidth, outerHeight, nullptr, nullptr, instance,
                         param);
}

int RunMessageLoop(HWND dialogKeys) {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (dialogKeys != nullptr && IsDialogMessageW(dialogKeys, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

}  // namespace telo::monitors
