#pragma once

// A webhook receiver for tests: an HTTP server on a loopback port that
// records every request and answers as the test says, or never.

#include "asio_boost.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace webhook_test {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// Polls `done` every few milliseconds until it holds or `limit` passes.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct Received {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::chrono::steady_clock::time_point at;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
};

// What to answer to a request; none: keep the connection open and never
// answer (a hanging target) until Release().
using Script = std::function<std::optional<Reply>(const Received&, size_t index)>;

class Receiver {
 public:
  // Listens on 127.0.0.1, on `port` (0: a free one).
  explicit Receiver(uint16_t port = 0) : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {
    asio::co_spawn(io_, Accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Receiver() {
    io_.stop();
    thread_.join();
  }

  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string Url(const std::string& path = "/hook") const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }

  void SetScript(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  // The held connections are answered 200 and closed.
  void Release() {
    asio::post(io_, [this] {
      for (auto& held : held_) held->Answer(Reply{});
      held_.clear();
    });
  }

  // Waits until `n` requests came, or the deadline. True: they came.
  bool WaitFor(size_t n, std::chrono::seconds deadline = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return requests_.size() >= n; });
  }
  std::vector<Received> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  struct Connection {
    tcp::socket socket;
    http::request<http::string_body> request;
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    void Answer(const Reply& reply) {
      http::response<http::string_body> response(static_cast<http::status>(reply.status), 11);
      for (const auto& [name, value] : reply.headers) response.set(name, value);
      response.set(http::field::connection, "close");
      response.prepare_payload();
      boost::system::error_code ec;
      http::write(socket, response, ec);
      socket.shutdown(tcp::socket::shutdown_both, ec);
    }
  };

  asio::awaitable<void> Accept() {
    for (;;) {
      auto connection = std::make_shared<Connection>(co_await acceptor_.async_accept(asio::use_awaitable));
      asio::co_spawn(io_, Serve(connection), asio::detached);
    }
  }

  asio::awaitable<void> Serve(std::shared_ptr<Connection> c) {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    co_await http::async_read(c->socket, buffer, c->request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    Received r;
    r.method = std::string(c->request.method_string());
    r.target = std::string(c->request.target());
    for (const auto& field : c->request) {
      std::string name(field.name_string());
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      r.headers[name] = std::string(field.value());
    }
    r.body = c->request.body();
    r.at = std::chrono::steady_clock::now();
    std::optional<Reply> reply = Reply{};
    {
      std::lock_guard lock(mutex_);
      if (script_) reply = script_(r, requests_.size());
      requests_.push_back(r);
    }
    changed_.notify_all();
    if (reply) {
      c->Answer(*reply);
    } else {
      held_.push_back(c);
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Script script_;
  std::vector<Received> requests_;
  std::vector<std::shared_ptr<Connection>> held_;
};

// Log lines gathered from any thread, waited on by what they hold.
class Lines {
 public:
  void Add(const std::string& line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    }
    changed_.notify_all();
  }
  bool WaitFor(const std::string& part, std::chrono::seconds deadline = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return FindLocked(part); });
  }
  bool Has(const std::string& part) {
    std::lock_guard lock(mutex_);
    return FindLocked(part);
  }
  std::string All() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

 private:
  bool FindLocked(const std::string& part) const {
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace webhook_test
