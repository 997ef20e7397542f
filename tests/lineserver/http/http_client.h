#pragma once

// Blocking HTTP clients for the tests, with a time limit on every read, so
// that a server that does not answer fails the test instead of hanging it.

#include <sys/socket.h>
#include <sys/time.h>

#include "asio_boost.h"
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace telo::lineserver::http::testing {

using asio::ip::tcp;

// Polls `done` until it holds or 10 s have passed.
inline bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// One blocking connection to the server.
class Connection {
 public:
  explicit Connection(uint16_t port, int receiveBuffer = 0) : socket_(io_) {
    socket_.open(tcp::v4());
    if (receiveBuffer > 0) socket_.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    timeval limit{10, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    socket_.connect({asio::ip::address_v4::loopback(), port});
  }
  void Send(const std::string& bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
  }
  // Everything until the server closes (or 10 s pass without a byte).
  std::string ReadAll() {
    std::string all;
    for (;;) {
      char chunk[4096];
      bool ec = false;
      const size_t n = Receive(chunk, sizeof chunk, ec);
      all.append(chunk, n);
      if (ec) return all;
    }
  }
  // Reads until `text` holds `until`; false when the connection ended first.
  bool ReadUntil(const std::string& until) {
    while (buffer_.find(until) == std::string::npos) {
      char chunk[4096];
      bool ec = false;
      const size_t n = Receive(chunk, sizeof chunk, ec);
      buffer_.append(chunk, n);
      if (ec) return buffer_.find(until) != std::string::npos;
    }
    return true;
  }
  // One whole answer of a kept connection (with Content-Length).
  std::string ReadAnswer() {
    if (!ReadUntil("\r\n\r\n")) return std::exchange(buffer_, {});
    const size_t end = buffer_.find("\r\n\r\n") + 4;
    const std::string head = buffer_.substr(0, end);
    size_t length = 0;
    const size_t at = head.find("Content-Length: ");
    if (at != std::string::npos) length = std::stoul(head.substr(at + 16));
    while (buffer_.size() < end + length && ReadMore()) {
    }
    std::string answer = buffer_.substr(0, end + length);
    buffer_.erase(0, end + length);
    return answer;
  }
  // The next event of a live stream, "event\ndata"; comments and the
  // retry line are skipped. Empty when the stream ended.
  std::string NextEvent() {
    for (;;) {
      if (!ReadUntil("\n\n")) return "";
      const size_t end = buffer_.find("\n\n");
      std::string block = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      if (block.starts_with("event: ")) {
        const size_t nl = block.find('\n');
        return block.substr(7, nl - 7) + "\n" + block.substr(nl + 7);  // after "\ndata: "
      }
    }
  }
  std::string& buffer() { return buffer_; }
  tcp::socket& socket() { return socket_; }

 private:
  bool ReadMore() {
    char chunk[4096];
    bool ended = false;
    const size_t n = Receive(chunk, sizeof chunk, ended);
    buffer_.append(chunk, n);
    return !ended;
  }
  // The system's own receive, which keeps to the socket's time limit
  // (Asio's blocking read would wait on past it); `ended` at the peer's
  // close, an error or the time limit.
  size_t Receive(char* into, size_t size, bool& ended) {
    const ssize_t n = ::recv(socket_.native_handle(), into, size, 0);
    ended = n <= 0;
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  asio::io_context io_;
  tcp::socket socket_;
  std::string buffer_;
};

// The status of an answer's first line; 0 for none.
inline int StatusOf(const std::string& answer) {
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}
inline std::string BodyOf(const std::string& answer) {
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

}  // namespace telo::lineserver::http::testing
