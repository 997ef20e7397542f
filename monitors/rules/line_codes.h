#pragma once

// The monitors' vocabulary of line events: every monitor names the item
// codes and call directions through this header alone, so that it can take
// them from the core instead by changing this one file.

#include <cstdint>

namespace telo::monitors {

// Item codes: the control's OnDeviceEvent ItemID, the device library's
// message wParam and callback item.
inline constexpr int32_t kCallerId = 1;     // data: the number
inline constexpr int32_t kRing = 2;         // data: the ring count
inline constexpr int32_t kRingStopped = 3;  // ringing stopped
inline constexpr int32_t kDigit = 5;        // data: the digit
inline constexpr int32_t kOnHook = 40;
inline constexpr int32_t kOffHook = 41;

// A call's direction, as GetDirection and GetLastDirection answer.
inline constexpr int32_t kNoCall = -1;
inline constexpr int32_t kOutgoing = 0;
inline constexpr int32_t kIncoming = 1;

}  // namespace telo::monitors
