#pragma once

#include <cstdint>
#include <string_view>

namespace telo {

// Item codes of line events: the vocabulary shared by the control's event and
// the device library's notifications.
enum ItemCode : int32_t {
  kItemCallerId = 1,
  kItemRing = 2,
  kItemRingStopped = 3,
  kItemDigit = 5,
  kItemOnHook = 40,
  kItemOffHook = 41,
};

// Where line events go. Called synchronously from inside the interpreter, so a
// receiver that reads the tables sees the line as of the moment the event is
// raised. `Data` is valid only during the call.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void OnDeviceEvent(int32_t LineID, int32_t ItemID, std::string_view Data) = 0;
};

}  // namespace telo
