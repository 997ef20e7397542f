#include "access/sessions.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace telo::access {

std::string Sessions::Create(Clock::time_point now) {
  if (sodium_init() < 0) throw std::runtime_error("the random source cannot start");
  // Expired sessions go first, then the least recently used.
  for (auto it = sessions_.begin(); it != sessions_.end();)
    it = now - it->second >= idle_ ? sessions_.erase(it) : std::next(it);
  if (sessions_.size() >= kMaxSessions) {
    const auto oldest = std::min_element(sessions_.begin(), sessions_.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    sessions_.erase(oldest);
  }
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  sessions_[hex] = now;
  return hex;
}

bool Sessions::Use(const std::string& id, Clock::time_point now) {
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  if (now - it->second >= idle_) {
    sessions_.erase(it);
    return false;
  }
  it->second = now;
  return true;
}

std::optional<Clock::duration> LoginThrottle::Wait(const std::string& address, Clock::time_point now) const {
  const auto it = failures_.find(address);
  if (it == failures_.end() || now >= it->second.until) return std::nullopt;
  return it->second.until - now;
}

void LoginThrottle::Failed(const std::string& address, Clock::time_point now) {
  if (failures_.size() >= kMaxAddresses && failures_.count(address) == 0) {
    const auto oldest = std::min_element(failures_.begin(), failures_.end(),
                                         [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    failures_.erase(oldest);
  }
  Failures& f = failures_[address];
  f.count += 1;
  f.last = now;
  if (f.count <= kFree) return;
  Clock::duration delay = kFirstDelay;
  for (int i = kFree + 1; i < f.count && delay < kMaxDelay; ++i) delay *= 2;
  f.until = now + std::min<Clock::duration>(delay, kMaxDelay);
}

}  // namespace telo::access
