#pragma once

// What the network's tests share: a log that keeps its lines, NCID clients
// driven from the test's thread, and waiting with a time limit.

#include "net/event_log.h"

#include "asio_boost.h"
#include <boost/asio.hpp>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace telo::test {

using namespace std::chrono_literals;

class CapturingLog final : public lineserver::EventLog {
 public:
  void Write(std::string_view line) override {
    {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    }
    changed_.notify_all();
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines that contain `part`.
  std::vector<std::string> Matching(std::string_view part) const {
    std::vector<std::string> found;
    for (const std::string& line : Lines())
      if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
  }
  // Waits until `count` lines contain `part`.
  bool WaitFor(std::string_view part, size_t count = 1, std::chrono::milliseconds limit = 5s) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      size_t n = 0;
      for (const std::string& line : lines_)
        if (line.find(part) != std::string::npos) ++n;
      return n >= count;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A server under test on an io_context of a thread of its own, as the
// program runs it (the clients stay on the test's thread). Finish, or the
// end of this object when an assertion ends a test early, runs `stop` on
// that thread and waits up to `limit` for io.run() to return by itself
// (else the loop is stopped).
class ServerThread {
 public:
  explicit ServerThread(asio::io_context& io, std::chrono::milliseconds limit = 5s) : io_(io), limit_(limit) {}
  ~ServerThread() { Finish(); }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  void Run(std::function<void()> stop) {
    stop_ = std::move(stop);
    runner_ = std::async(std::launch::async, [this] { io_.run(); });
  }
  // True once io.run() has returned by itself within the limit.
  bool Finish() {
    if (!runner_.valid()) return true;
    asio::post(io_, stop_);
    const bool returned = runner_.wait_for(limit_) == std::future_status::ready;
    if (!returned) io_.stop();
    runner_.get();
    return returned;
  }

 private:
  asio::io_context& io_;
  const std::chrono::milliseconds limit_;
  std::function<void()> stop_;
  std::future<void> runner_;
};

// Runs `io` (on this thread) until `done` holds or `limit` passes.
inline bool RunUntil(asio::io_context& io, const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    io.restart();
    io.run_one_for(std::min<std::chrono::steady_clock::duration>(end - now, 50ms));
  }
  return true;
}

// An NCID client: connects at once, keeps each line it receives (without
// its line end) with the time it came, and the raw bytes.
class TestClient {
 public:
  using Clock = std::chrono::steady_clock;

  // `read` false: a client that never reads, with a small receive buffer so
  // that the server's side fills up soon. `from`: the local address to
  // connect from (any of 127/8 on loopback), else the system's choice.
  TestClient(asio::io_context& io, const asio::ip::tcp::endpoint& server, bool read = true, const char* from = nullptr)
      : socket_(io) {
    socket_.open(server.protocol());
    if (!read) socket_.set_option(asio::socket_base::receive_buffer_size(4096));
    if (from != nullptr) socket_.bind({asio::ip::make_address(from), 0});
    socket_.connect(server);
    local_ = socket_.local_endpoint();
    if (read) Read();
  }

  // A read still pending completes after the client is gone: it must find
  // out before touching it.
  ~TestClient() { *alive_ = false; }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  const std::vector<Clock::time_point>& times() const { return times_; }
  const std::string& raw() const { return raw_; }
  bool closed() const { return closed_; }
  uint16_t port() const { return local_.port(); }

  // The lines after the server's startup (its 300 line).
  std::vector<std::string> AfterStartup() const {
    const auto end =
        std::find_if(lines_.begin(), lines_.end(), [](const std::string& l) { return l.starts_with("300 "); });
    return end == lines_.end() ? std::vector<std::string>{} : std::vector<std::string>(end + 1, lines_.end());
  }
  // The lines up to and including the 300 line; all so far without one.
  std::vector<std::string> Startup() const {
    auto end = std::find_if(lines_.begin(), lines_.end(), [](const std::string& l) { return l.starts_with("300 "); });
    return std::vector<std::string>(lines_.begin(), end == lines_.end() ? end : end + 1);
  }
  bool Started() const {
    return std::any_of(lines_.begin(), lines_.end(), [](const std::string& l) { return l.starts_with("300 "); });
  }

  void Send(std::string_view text) { asio::write(socket_, asio::buffer(text.data(), text.size())); }

 private:
  void Read() {
    socket_.async_read_some(asio::buffer(input_), [this, alive = alive_](boost::system::error_code ec, size_t n) {
      if (!*alive) return;
      if (ec) {
        closed_ = true;
        return;
      }
      const auto now = Clock::now();
      raw_.append(input_.data(), n);
      for (size_t i = 0; i < n; ++i) {
        if (input_[i] == '\n') {
          if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
          lines_.push_back(std::move(partial_));
          times_.push_back(now);
          partial_.clear();
        } else {
          partial_ += input_[i];
        }
      }
      Read();
    });
  }

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  asio::ip::tcp::socket socket_;
  asio::ip::tcp::endpoint local_;
  std::array<char, 4096> input_{};
  std::string partial_;
  std::string raw_;
  std::vector<std::string> lines_;
  std::vector<Clock::time_point> times_;
  bool closed_ = false;
};

}  // namespace telo::test
