#include "port_events.h"

#include "interpreter.h"

namespace telo {
namespace {

bool IsPosition(int32_t position) { return position >= 1 && position <= kMaxDevices; }

}  // namespace

void CharsArrived(Module& m, int32_t position, std::string_view chars) {
  // The device is read at every arrival: SwapDevice may change it.
  if (IsPosition(position)) ComPortRxChar(m, m.PortDevice[position], chars);
}

void PortFailed(Module& m, int32_t position) {
  if (IsPosition(position)) m.PortLost[position] = 1;
}

bool IsPortLost(const Module& m, int32_t position) { return IsPosition(position) && m.PortLost[position] != 0; }

}  // namespace telo
