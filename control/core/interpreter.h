#pragma once

#include <cstdint>
#include <string_view>

#include "tables.h"

namespace telo {

// The receive handler: `chars` arrived from device number `DeviceID` (which
// port carries it is CharsArrived's business). Appends them to the device's
// receive buffer, cuts the complete frames, updates the line and device
// records and raises the line events on m.EventSink, each at the step where
// the receiver must see it.
// Frames that cannot be mapped to a line are dropped; the frames after them
// are still handled. A number outside 1..128 is no device and is ignored.
void ComPortRxChar(Module& m, int32_t DeviceID, std::string_view chars);

}  // namespace telo
