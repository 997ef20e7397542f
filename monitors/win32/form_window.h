#pragma once

#include <windows.h>

namespace telo::monitors {

// How a form's designed size is meant: the client area, or the whole window.
enum class FormSize { kClient, kOuter };

// Registers a form's window class (sizable frame, button-face background,
// arrow cursor) and creates the form with the given caption, its designed
// size, centred on the screen. `param` reaches WM_CREATE. Null on failure.
HWND CreateCentredForm(HINSTANCE instance, const wchar_t* className, WNDPROC procedure, const wchar_t* caption,
                       int width, int height, FormSize size, void* param = nullptr);

// The program's message loop; returns the quit code. Dialog keys (Tab
// between controls) are handled for `dialogKeys` when given.
int RunMessageLoop(HWND dialogKeys = nullptr);

}  // namespace telo::monitors
