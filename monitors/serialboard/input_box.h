#pragma once

#include <windows.h>

#include <string>

namespace telo::monitors::serialboard {

// A forms runtime's input box: the prompt, an edit box, OK and Cancel, in a
// modal dialog built in memory (no resource script). Returns the text typed,
// or an empty text for Cancel or closing the box, as the runtime does.
std::wstring InputBox(HWND owner, const std::wstring& prompt, const std::wstring& title);

}  // namespace telo::monitors::serialboard
