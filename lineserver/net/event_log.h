#pragma once

#include <string_view>

namespace telo::lineserver {

// The line server's log: one line per connection, disconnection, device
// found or lost, and call. Safe to call from any thread.
class EventLog {
 public:
  virtual ~EventLog() = default;
  virtual void Write(std::string_view line) = 0;
};

}  // namespace telo::lineserver
