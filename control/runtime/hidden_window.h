#pragma once

#include <windows.h>

#include <functional>

namespace telo::runtime {

// The module that contains this code: the control, the device library or a
// program. With `addReference`, the module stays loaded until the reference
// is dropped (FreeLibrary, or FreeLibraryAndExitThread).
HMODULE CodeModule(bool addReference);

// A window nobody sees, made on the thread that calls Make, whose messages go
// to a handler of its owner. A message-only window receives what is posted to
// it; a top-level one also hears the system's broadcasts (port arrivals,
// power changes), which never reach a message-only window. Where no desktop
// can hold a top-level window (a headless session), it is message-only.
class HiddenWindow {
 public:
  enum class Kind { kMessageOnly, kTopLevel };
  // True when the handler took the message; the rest go to the system.
  using Handler = std::function<bool(UINT message, WPARAM wParam, LPARAM lParam)>;

  HiddenWindow(Kind kind, Handler handler);
  ~HiddenWindow() { Drop(); }
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;

  // Makes the window on the calling thread unless it exists. Throws Error
  // when it cannot be made.
  HWND Make();
  // Lets the window go with everything still queued for it (timers too);
  // no message reaches the handler afterwards.
  void Drop();
  HWND handle() const { return window_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  Kind kind_;
  Handler handler_;
  HWND window_ = nullptr;
};

}  // namespace telo::runtime
