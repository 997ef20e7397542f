#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/notifier.h"
#include "core/tables.h"

namespace telo::testing {

// A clock the test moves by hand.
class FakeClock final : public Clock {
 public:
  // With a `tick`, each reading is a little later than the one before, as
  // a real clock's are: two readings within one event differ.
  TimeStamp Now() override { return now += tick; }
  void Sleep(TimeStamp duration) override { now += duration; }
  void Advance(double seconds) { now += std::chrono::round<TimeStamp>(std::chrono::duration<double>(seconds)); }
  TimeStamp now = std::chrono::hours(1);
  TimeStamp tick{};
};

struct Event {
  int32_t LineID;
  int32_t ItemID;
  std::string Data;
  bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "(" << e.LineID << ", " << e.ItemID << ", \"" << e.Data << "\")";
}

// Records every event; an optional probe runs inside the event, as a host's
// handler would, to look at the tables at that moment.
class RecordingNotifier final : public Notifier {
 public:
  void OnDeviceEvent(int32_t LineID, int32_t ItemID, std::string_view Data) override {
    events.push_back({LineID, ItemID, std::string(Data)});
    if (probe) probe(events.back());
  }
  std::vector<Event> events;
  std::function<void(const Event&)> probe;
};

// A module whose devices were started with the given line counts, as start-up
// records them (with no ports).
inline void StartDevices(Module& m, const std::vector<int32_t>& lineCounts) {
  for (int32_t count : lineCounts) AddDevice(m, count);
}

}  // namespace telo::testing
