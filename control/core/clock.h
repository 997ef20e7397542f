#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

namespace telo {

// A reading of a monotonic clock. Talk times are differences of readings, so
// they must not jump when the wall clock is set or daylight saving changes.
using TimeStamp = std::chrono::nanoseconds;

// The value of a stamp that was never set: earlier than every real reading.
inline constexpr TimeStamp kNeverStamped = TimeStamp::min();

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeStamp Now() = 0;
  // Blocks the calling thread; a test clock moves its time instead.
  virtual void Sleep(TimeStamp duration) = 0;
};

// The monotonic clock of the platform (QueryPerformanceCounter on Windows).
class SteadyClock final : public Clock {
 public:
  TimeStamp Now() override {
    return std::chrono::duration_cast<TimeStamp>(std::chrono::steady_clock::now().time_since_epoch());
  }
  void Sleep(TimeStamp duration) override { std::this_thread::sleep_for(duration); }
};

// Seconds from `since` to `now`, rounded to the nearest whole second with
// halves away from zero, clamped to 32 bits. A stamp that was never set gives
// 0: a call that was never picked up has no talk time.
int32_t RoundedSeconds(TimeStamp since, TimeStamp now);

// Rounds a duration given in seconds the same way.
int32_t RoundSeconds(double seconds);

}  // namespace telo
