#pragma once

#include <string>
#include <vector>

#include "event_log.h"
#include "tables.h"

namespace telo::lineserver {

// Logs the devices a start found, and each device that is lost or comes
// back, by comparing the tables with what it saw last.
class DeviceWatch {
 public:
  explicit DeviceWatch(EventLog& log) : log_(log) {}

  // The devices a start found, one line each.
  void Started(const Module& m);
  // Logs what changed since the last look.
  void Look(const Module& m);

 private:
  EventLog& log_;
  std::vector<bool> lost_;  // by position
};

// "device 2 (PK-2, firmware 1.00, lines 05-06) on /dev/ttyACM1"
std::string DeviceText(const Module& m, int32_t position);

}  // namespace telo::lineserver
