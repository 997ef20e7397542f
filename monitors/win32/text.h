#pragma once

// The monitors' texts are UTF-8; the windows speak UTF-16 and the device
// library 8-bit ANSI. Every conversion between them is here.

#include <windows.h>

#include <string>
#include <string_view>

namespace telo::monitors {

std::wstring ToWide(std::string_view utf8);
std::string ToUtf8(std::wstring_view wide);
// 8-bit text in the system's ANSI code page, where a lead byte and its trail
// byte make one character, as UTF-8.
std::string AnsiToUtf8(std::string_view ansi);

// A window's text, as GetWindowText reads it.
std::wstring WindowText(HWND window);

}  // namespace telo::monitors
