#pragma once

#include <cstdint>
#include <string_view>

#include "tables.h"

namespace telo {

// What the runtime that hears the open ports tells the core. Ports are named
// by their position (1..kMaxDevices); the core knows which device each
// position carries. A position outside that range is no port and is ignored.

// `chars` arrived on the port at `position`: they go to the interpreter under
// the device that port carries now.
void CharsArrived(Module& m, int32_t position, std::string_view chars);

// The port at `position` failed to wait or to read: its device is lost (it
// was unplugged, or its driver gave up). The port stays in its place; what it
// still carries, and the device's lines, are kept.
void PortFailed(Module& m, int32_t position);

// Whether the port at `position` failed since start-up gave it its device.
bool IsPortLost(const Module& m, int32_t position);

}  // namespace telo
