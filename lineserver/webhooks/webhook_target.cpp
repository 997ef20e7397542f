#include "webhooks/webhook_target.h"

#include <utility>

namespace telo::webhooks {
namespace {

// How much of a place a target redirects to the log repeats.
constexpr size_t kShownLimit = 100;

}  // namespace

Target::Target(std::string shown, DeliveryPolicy policy, TlsContext* tls, LogLine log)
    : shown_(std::move(shown)),
      policy_(policy),
      tls_(tls),
      log_(std::move(log)),
      wake_(io_, asio::steady_timer::time_point::max()),
      queue_(policy.queueLimit) {
  asio::co_spawn(io_, Run(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

Target::~Target() {
  io_.stop();
  thread_.join();
  if (queue_.size() > 0)
    log_("webhook " + shown_ + ": not sent at the stop: " + std::to_string(queue_.size()) + " events waiting");
}

void Target::Enqueue(Outgoing request) {
  asio::post(io_, [this, request = std::move(request)]() mutable {
    if (auto dropped = queue_.Push(std::move(request)))
      log_("webhook " + shown_ + ": " + std::to_string(policy_.queueLimit) +
           " events already waiting, dropped the oldest (" + dropped->what + ")");
    wake_.cancel();
  });
}

asio::awaitable<void> Target::Run() {
  for (;;) {
    std::optional<Outgoing> next = queue_.Pop();
    if (!next) {
      boost::system::error_code woken;
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, woken));
      continue;
    }
    co_await Send(*next);
  }
}

asio::awaitable<void> Target::Send(const Outgoing& request) {
  asio::steady_timer backoff(io_);
  for (int attempt = 1;; ++attempt) {
    if (co_await Attempt(request, attempt)) co_return;
    if (attempt >= policy_.attempts) {
      log_("webhook " + shown_ + ": gave up on " + request.what + " after " + std::to_string(attempt) + " attempts");
      co_return;
    }
    backoff.expires_after(Backoff(policy_, attempt));
    co_await backoff.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<bool> Target::Attempt(const Outgoing& request, int attempt) {
  const std::string failed = "webhook " + shown_ + ": " + request.what + " attempt " + std::to_string(attempt) + ": ";
  WebhookUrl url = request.url;
  for (int hop = 0;; ++hop) {
    Answer answer;
    try {
      answer = co_await Exchange(request, url, policy_.timeout, tls_);
    } catch (const boost::system::system_error& e) {
      log_(failed + e.code().message());
      co_return false;
    } catch (const std::exception& e) {
      // Whatever else went wrong with one attempt, the target's loop goes
      // on: a coroutine that ended here would leave its events unsent.
      log_(failed + e.what());
      co_return false;
    }
    switch (Judge(answer.status)) {
      case Verdict::kDelivered:
        co_return true;
      case Verdict::kRetry:
        log_(failed + "answered " + std::to_string(answer.status));
        co_return false;
      case Verdict::kRefused:
        log_(failed + "answered " + std::to_string(answer.status) + ", not sent again");
        co_return true;
      case Verdict::kRedirect:
        break;
    }
    const std::optional<WebhookUrl> next = ResolveLocation(url, answer.location);
    if (!next || !next->SameOrigin(url)) {
      log_(failed + "answered " + std::to_string(answer.status) + " to " +
           (next ? next->Shown().substr(0, kShownLimit) : "an unreadable place") +
           ", another origin: not followed, not sent again");
      co_return true;
    }
    if (hop >= policy_.redirects) {
      log_(failed + "more than " + std::to_string(policy_.redirects) + " redirects, not sent again");
      co_return true;
    }
    url = *next;
  }
}

}  // namespace telo::webhooks
