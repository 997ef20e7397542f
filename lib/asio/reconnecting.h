#pragma once

// The standard library before Asio (see CMakeLists.txt).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "asio_boost.h"
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace telo {

// "10 s" for whole seconds, else "800 ms": how the kit's messages give a
// wait or a time limit.
std::string DurationText(std::chrono::milliseconds d);

// A TCP connection to one server, kept up: an attempt resolves the name and
// connects within a time limit; when it fails, or the connection fails
// later, the socket is closed, the owner hears why, and the next attempt
// comes after a wait that starts at the first and doubles up to the longest.
// Once the owner's session on a connection says it is established, the
// waits start at the first again. What runs on the connection (its
// protocol, its reading and writing) is the owner's, on Socket().
//
// Every member, and both handlers, run on the executor given (a strand, or
// an io_context that one thread runs). Made with std::make_shared: pending
// operations keep it alive. No handler is called once Stop has been.
class Reconnecting : public std::enable_shared_from_this<Reconnecting> {
 public:
  using milliseconds = std::chrono::milliseconds;
  // Calls `then` once `delay` has passed, on any thread. Empty: a timer on
  // the executor. A test may keep the waits and end them itself, to see the
  // schedule exactly whatever the machine's load.
  using Wait = std::function<void(milliseconds delay, std::function<void()> then)>;

  struct Options {
    std::string host;
    uint16_t port = 0;
    // For the name's resolution and the connect together.
    milliseconds connectLimit{10000};
    milliseconds firstRetry{1000};
    milliseconds longestRetry{30000};
    Wait wait;
  };

  struct Failure {
    // "cannot resolve host: ...", the connect's error ("Connection
    // refused"), "no connection within 800 ms", an armed limit's reason or
    // the owner's own (Fail).
    std::string reason;
    bool connected = false;  // the connection had been made: it dropped
    milliseconds retryIn{0};
  };

  struct Handlers {
    // A connection is made (and tuned, see tcp_tuning.h): the owner's
    // session begins on Socket().
    std::function<void(const asio::ip::tcp::endpoint& peer)> connected;
    // An attempt or the connection failed; the socket is closed already.
    // The handler may call Stop or Start.
    std::function<void(const Failure& failure)> failed;
  };

  Reconnecting(asio::any_io_executor executor, Options options, Handlers handlers);

  // Connects unless an attempt is under way or a connection is up; a wait
  // before the next attempt is cut short.
  void Start();
  // A time limit for the session's present step on the connection: when it
  // passes before the next Arm, Established or the connection's end, the
  // connection fails with `reason`.
  void Arm(milliseconds limit, std::string reason);
  // The session is up: its limit is disarmed and the next wait, whenever a
  // failure comes, is the first.
  void Established();
  // The owner ends the connection (or the attempt): it is tried again after
  // the wait.
  void Fail(std::string reason);
  // Closes, and tries no more until Start, whose first wait is the first.
  void Stop();

  asio::ip::tcp::socket& Socket() { return socket_; }
  bool Connected() const { return state_ == State::kConnected; }

 private:
  enum class State { kStopped, kWaiting, kConnecting, kConnected };

  void Attempt();
  void Limit(milliseconds limit, std::string reason);
  void Failed(std::string reason);
  void Disarm();
  void CloseSocket();
  void WaitThenAttempt(milliseconds delay);

  const asio::any_io_executor executor_;
  const Options options_;
  const Handlers handlers_;
  asio::ip::tcp::resolver resolver_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer deadline_;
  asio::steady_timer retry_;
  State state_ = State::kStopped;
  // Counts attempts, failures and stops: a completion of an older one finds
  // a newer number and does nothing.
  uint64_t generation_ = 0;
  uint64_t armed_ = 0;  // likewise for the time limits
  milliseconds backoff_;
};

}  // namespace telo
