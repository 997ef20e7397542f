#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "webhooks/delivery_policy.h"
#include "webhooks/http_exchange.h"

namespace telo::webhooks {

using LogLine = std::function<void(const std::string& line)>;

// One webhook's deliveries, on a thread and loop of its own: a target that
// hangs, or whose name takes long to look up, holds up only its own events.
// Events go one at a time, in order; a failed one is tried again after a
// backoff while the next ones wait in a bounded queue.
class Target {
 public:
  // `tls` (may be null: no https) outlives the target. The thread starts
  // here.
  Target(std::string shown, DeliveryPolicy policy, TlsContext* tls, LogLine log);
  // Stops the thread; what is still queued or on its way is dropped.
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // From any thread.
  void Enqueue(Outgoing request);

 private:
  asio::awaitable<void> Run();
  // One event through its attempts.
  asio::awaitable<void> Send(const Outgoing& request);
  // One attempt, following redirects within the origin. True: delivered or
  // refused for good (no retry).
  asio::awaitable<bool> Attempt(const Outgoing& request, int attempt);

  std::string shown_;
  DeliveryPolicy policy_;
  TlsContext* tls_;
  LogLine log_;
  asio::io_context io_;
  asio::steady_timer wake_;
  BoundedQueue<Outgoing> queue_;
  std::thread thread_;
};

}  // namespace telo::webhooks
