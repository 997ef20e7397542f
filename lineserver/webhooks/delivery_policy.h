#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

namespace telo::webhooks {

// How hard a target is tried.
struct DeliveryPolicy {
  // One attempt, from the connect to the answer's end.
  std::chrono::milliseconds timeout{10000};
  // Attempts of one event in all, the first included.
  int attempts = 6;
  // The wait before the first retry; it doubles after each, up to `maxBackoff`.
  std::chrono::milliseconds firstBackoff{1000};
  std::chrono::milliseconds maxBackoff{30000};
  // Events waiting for a target, past the one on its way; a new one past
  // that pushes out the oldest.
  size_t queueLimit = 256;
  // Redirects followed within the target's origin, per attempt.
  int redirects = 3;
};

// What an answer's status means for the event.
enum class Verdict {
  kDelivered,  // 2xx
  kRedirect,   // 3xx: followed within the origin, refused elsewhere
  kRetry,      // 5xx: the target's trouble, perhaps passing
  kRefused,    // 4xx and anything else: sending it again changes nothing
};

inline Verdict Judge(int status) {
  if (status >= 200 && status <= 299) return Verdict::kDelivered;
  if (status >= 300 && status <= 399) return Verdict::kRedirect;
  if (status >= 500 && status <= 599) return Verdict::kRetry;
  return Verdict::kRefused;
}

// The wait before retry number `retry` (1 for the first).
inline std::chrono::milliseconds Backoff(const DeliveryPolicy& p, int retry) {
  std::chrono::milliseconds wait = p.firstBackoff;
  for (int i = 1; i < retry && wait < p.maxBackoff; ++i) wait *= 2;
  return wait < p.maxBackoff ? wait : p.maxBackoff;
}

// A queue that keeps at most `limit` items: a push past that pushes out the
// oldest, which it returns so that the loss can be told.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t limit) : limit_(limit) {}

  std::optional<T> Push(T item) {
    std::optional<T> dropped;
    if (items_.size() >= limit_ && !items_.empty()) {
      dropped = std::move(items_.front());
      items_.pop_front();
    }
    if (limit_ > 0) {
      items_.push_back(std::move(item));
    } else {
      dropped = std::move(item);
    }
    return dropped;
  }
  std::optional<T> Pop() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  size_t size() const { return items_.size(); }

 private:
  size_t limit_;
  std::deque<T> items_;
};

}  // namespace telo::webhooks
