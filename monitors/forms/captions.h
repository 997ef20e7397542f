#pragma once

// The caption bars over the line board and the call log, as the board and
// the watch windows both show them.

#include <windows.h>

namespace telo::monitors {

inline constexpr wchar_t kLineBoardCaption[] = L"線路狀態";
inline constexpr wchar_t kCallLogCaption[] = L"通話記錄";
inline constexpr COLORREF kLineCaptionColour = RGB(96, 160, 224);
inline constexpr COLORREF kLogCaptionColour = RGB(96, 176, 96);
inline constexpr COLORREF kCaptionText = RGB(255, 255, 255);

}  // namespace telo::monitors
