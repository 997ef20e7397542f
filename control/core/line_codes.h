#pragma once

#include <cstdint>

namespace telo {

// The numbers every face speaks about a line: the item codes of its events
// and the direction of its call. The control's event, the device library's
// notifications and the monitors all use these.

// Item codes of line events.
enum ItemCode : int32_t {
  kItemCallerId = 1,
  kItemRing = 2,
  kItemRingStopped = 3,
  kItemDigit = 5,
  kItemOnHook = 40,
  kItemOffHook = 41,
};

// Directions of a line's call.
inline constexpr int32_t kNoCall = -1;
inline constexpr int32_t kOutgoing = 0;
inline constexpr int32_t kIncoming = 1;

}  // namespace telo
