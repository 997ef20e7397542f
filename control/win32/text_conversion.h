#pragma once

#include <string>
#include <string_view>

namespace telo::win32 {

// Text conversions at the system boundary: the system's ANSI code page for
// the 8-bit text of the devices and the callers, UTF-8 for the core's own
// messages.
std::string ToAnsi(const wchar_t* text, int length = -1);
std::wstring FromAnsi(std::string_view text);
std::wstring FromUtf8(std::string_view text);

}  // namespace telo::win32
