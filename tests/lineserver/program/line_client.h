#pragma once

// An NCID client for the tests: connects, keeps every line it receives, and
// waits for one that matches.

#include "asio_boost.h"
#include <boost/asio.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace telo::test {

class LineClient {
 public:
  LineClient(asio::io_context& io, uint16_t port) : io_(io), socket_(io) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    Read();
  }

  const std::vector<std::string>& lines() const { return lines_; }
  bool closed() const { return closed_; }

  void Send(const std::string& text) { asio::write(socket_, asio::buffer(text)); }

  // Waits until a line received since line `from` satisfies `match`; its
  // index, or -1 after `limit`.
  int WaitFor(const std::function<bool(const std::string&)>& match, size_t from = 0,
              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (size_t i = from; i < lines_.size(); ++i)
        if (match(lines_[i])) return static_cast<int>(i);
      if (closed_ || std::chrono::steady_clock::now() > end) return -1;
      io_.restart();
      io_.run_for(std::chrono::milliseconds(20));
    }
  }
  int WaitForPrefix(const std::string& prefix, size_t from = 0) {
    return WaitFor([&](const std::string& l) { return l.starts_with(prefix); }, from);
  }
  // Waits until the server has closed the connection.
  bool WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    WaitFor([](const std::string&) { return false; }, lines_.size(), limit);
    return closed_;
  }

 private:
  void Read() {
    asio::async_read_until(socket_, asio::dynamic_buffer(buffer_), '\n',
                           [this](boost::system::error_code ec, size_t n) {
                             if (ec) {
                               closed_ = true;
                               return;
                             }
                             std::string line = buffer_.substr(0, n - 1);
                             if (!line.empty() && line.back() == '\r') line.pop_back();
                             lines_.push_back(std::move(line));
                             buffer_.erase(0, n);
                             Read();
                           });
  }

  asio::io_context& io_;
  asio::ip::tcp::socket socket_;
  std::string buffer_;
  std::vector<std::string> lines_;
  bool closed_ = false;
};

}  // namespace telo::test
