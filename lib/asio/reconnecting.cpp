#include "reconnecting.h"

#include <algorithm>
#include <utility>

#include "asio_boost.h"
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>

#include "tcp_tuning.h"

namespace telo {

using asio::ip::tcp;

std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

Reconnecting::Reconnecting(asio::any_io_executor executor, Options options, Handlers handlers)
    : executor_(std::move(executor)),
      options_(std::move(options)),
      handlers_(std::move(handlers)),
      resolver_(executor_),
      socket_(executor_),
      deadline_(executor_),
      retry_(executor_),
      backoff_(options_.firstRetry) {}

void Reconnecting::Start() {
  if (state_ == State::kConnecting || state_ == State::kConnected) return;
  retry_.cancel();
  Attempt();
}

void Reconnecting::Arm(milliseconds limit, std::string reason) {
  if (state_ == State::kConnected) Limit(limit, std::move(reason));
}

void Reconnecting::Limit(milliseconds limit, std::string reason) {
  const uint64_t armed = ++armed_;
  const uint64_t generation = generation_;
  deadline_.expires_after(limit);
  deadline_.async_wait([self = shared_from_this(), armed, generation,
                        reason = std::move(reason)](boost::system::error_code error) mutable {
    if (error || armed != self->armed_ || generation != self->generation_) return;
    self->Failed(std::move(reason));
  });
}

void Reconnecting::Established() {
  if (state_ != State::kConnected) return;
  Disarm();
  backoff_ = options_.firstRetry;
}

void Reconnecting::Fail(std::string reason) { Failed(std::move(reason)); }

void Reconnecting::Stop() {
  ++generation_;
  state_ = State::kStopped;
  Disarm();
  retry_.cancel();
  CloseSocket();
  backoff_ = options_.firstRetry;
}

void Reconnecting::Attempt() {
  state_ = State::kConnecting;
  const uint64_t generation = ++generation_;
  Limit(options_.connectLimit, "no connection within " + DurationText(options_.connectLimit));
  auto self = shared_from_this();
  resolver_.async_resolve(
      options_.host, std::to_string(options_.port), tcp::resolver::numeric_service,
      [self, generation](boost::system::error_code error, const tcp::resolver::results_type& results) {
        if (generation != self->generation_) return;
        if (error) return self->Failed("cannot resolve " + self->options_.host + ": " + error.message());
        asio::async_connect(self->socket_, results,
                            [self, generation](boost::system::error_code error, const tcp::endpoint& peer) {
                              if (generation != self->generation_) return;
                              if (error) return self->Failed(error.message());
                              self->state_ = State::kConnected;
                              self->Disarm();
                              TuneConnection(self->socket_);
                              if (self->handlers_.connected) self->handlers_.connected(peer);
                            });
      });
}

void Reconnecting::Failed(std::string reason) {
  if (state_ != State::kConnecting && state_ != State::kConnected) return;
  Failure failure{std::move(reason), state_ == State::kConnected, backoff_};
  ++generation_;
  state_ = State::kWaiting;
  Disarm();
  CloseSocket();
  backoff_ = std::min(backoff_ * 2, options_.longestRetry);
  const uint64_t generation = generation_;
  if (handlers_.failed) handlers_.failed(failure);
  // The handler may have stopped or started again.
  if (state_ == State::kWaiting && generation == generation_) WaitThenAttempt(failure.retryIn);
}

void Reconnecting::WaitThenAttempt(milliseconds delay) {
  const uint64_t generation = generation_;
  auto self = shared_from_this();
  auto then = [self, generation] {
    if (generation == self->generation_ && self->state_ == State::kWaiting) self->Attempt();
  };
  if (options_.wait) return options_.wait(delay, [self, then] { asio::post(self->executor_, then); });
  retry_.expires_after(delay);
  retry_.async_wait([then](boost::system::error_code error) {
    if (!error) then();
  });
}

void Reconnecting::Disarm() {
  ++armed_;
  deadline_.cancel();
}

void Reconnecting::CloseSocket() {
  boost::system::error_code ignored;
  resolver_.cancel();
  // Cancelled before the close: under wine a close alone leaves a pending
  // read unfinished, and the io_context would wait for it forever when it
  // goes.
  socket_.cancel(ignored);
  socket_.close(ignored);
}

}  // namespace telo
