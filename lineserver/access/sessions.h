#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

// The browser's sessions after a login, and the throttle of logins.
namespace telo::access {

using Clock = std::chrono::steady_clock;

// Sessions by their ids: 32 random bytes (libsodium's randombytes) as hex.
// A session ends when it has not been used for `idle`, at logout, or when
// kMaxSessions newer ones push it out.
class Sessions {
 public:
  static constexpr std::size_t kMaxSessions = 1000;
  explicit Sessions(Clock::duration idle = std::chrono::hours(8)) : idle_(idle) {}

  // A new session's id.
  std::string Create(Clock::time_point now);
  // Is `id` a session that has not expired? Using it extends it.
  bool Use(const std::string& id, Clock::time_point now);
  void End(const std::string& id) { sessions_.erase(id); }
  Clock::duration idle() const { return idle_; }

 private:
  Clock::duration idle_;
  std::unordered_map<std::string, Clock::time_point> sessions_;  // by id: its last use
};

// Failed logins per address: after kFree failures in a row, each further
// attempt waits for a delay that doubles with each failure, up to kMaxDelay;
// a good login clears the address. Holds at most kMaxAddresses, the one
// whose last failure is oldest leaving first.
class LoginThrottle {
 public:
  static constexpr int kFree = 3;
  static constexpr std::chrono::seconds kFirstDelay{2};
  static constexpr std::chrono::seconds kMaxDelay{300};
  static constexpr std::size_t kMaxAddresses = 10000;

  // None: `address` may try now; else how long until it may.
  std::optional<Clock::duration> Wait(const std::string& address, Clock::time_point now) const;
  void Failed(const std::string& address, Clock::time_point now);
  void Succeeded(const std::string& address) { failures_.erase(address); }

 private:
  struct Failures {
    int count = 0;
    Clock::time_point last;
    Clock::time_point until;  // no attempt before this
  };
  std::map<std::string, Failures> failures_;
};

}  // namespace telo::access
