#pragma once

#include <windows.h>

namespace telo::monitors {

inline constexpr wchar_t kPanelClass[] = L"TeloPanel";

// A caption bar: a flat area of one colour inside a lowered one-pixel bevel,
// its text centred. The text is the window text (WM_SETTEXT, WM_GETTEXT);
// the font is the one given with WM_SETFONT. The window owns its settings.
HWND CreatePanel(HWND parent, int id, const wchar_t* caption, COLORREF colour, COLORREF textColour);

}  // namespace telo::monitors
