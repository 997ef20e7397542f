#pragma once

// The HTTP server on a loopback port with its own loop thread, and the
// board over two fake devices (their frames played on the test's thread, as
// the devices' thread would).

#include <gtest/gtest.h>

#include "asio_boost.h"
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "calls/call_model.h"
#include "http/board_routes.h"
#include "http/http_server.h"
#include "live/line_board.h"
#include "live/live_json.h"
#include "http_client.h"
#include "two_devices.h"

namespace telo::lineserver::http::testing {

class QuietLog final : public EventLog {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Two devices, their call model and board, and the HTTP server serving the
// board on 127.0.0.1 at a port the system chose.
class HttpBench : public telo::testing::TwoDevices {
 public:
  explicit HttpBench(HttpOptions options = {}, std::function<void(Router&)> more = {})
      : model(
            m, LineLabeler(), [this] { return WallNow(); }, [this] { return "call-" + std::to_string(++ids_); }),
        board(m, LineLabeler(), [this] { return WallNow(); }),
        server(io, Listen(std::move(options)), router, log),
        feed(io, server) {
    model.Subscribe(board);
    m.EventSink = &model;
    board.Refresh();
    BoardRouteHooks hooks;
    hooks.lastCall = [](int32_t line) -> std::optional<calls::CallRecord> {
      if (line != 2) return std::nullopt;
      calls::CallRecord last;
      last.id = "last-of-2";
      last.line = 2;
      last.number = "0711";
      last.ending = calls::CallEnd::kMissed;
      return last;
    };
    hooks.ncidClients = [] { return size_t{3}; };
    hooks.relayKits = [] { return size_t{1}; };
    AddBoardRoutes(router, feed, hooks);
    if (more) more(router);
    // A stand-in for the page's files.
    server.SetFiles([](const Request& r) -> std::optional<Response> {
      if (r.path != "/") return std::nullopt;
      Response page;
      page.contentType = "text/html; charset=utf-8";
      page.body = "<!doctype html><title>board</title>";
      return page;
    });
    feed.Follow(board);
    server.Start();
    port = server.LocalEndpoints().front().port();
    work_.emplace(io.get_executor());
    thread_ = std::thread([this] { io.run(); });
  }
  ~HttpBench() {
    feed.Leave();
    asio::post(io, [this] { server.Stop(); });
    work_.reset();
    thread_.join();
  }

  // Runs `task` on the server's loop and waits for it.
  template <typename Task>
  auto OnLoop(Task task) {
    std::packaged_task<decltype(task())()> job(std::move(task));
    auto result = job.get_future();
    asio::post(io, [&job] { job(); });
    return result.get();
  }

  std::string Get(const std::string& target) {
    Connection c(port);
    c.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return c.ReadAll();
  }

 private:
  static HttpOptions Listen(HttpOptions options) {
    options.listen = {tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    return options;
  }
  int ids_ = 0;

 public:
  asio::io_context io;
  QuietLog log;
  calls::CallModel model;
  live::LineBoard board;
  Router router;
  HttpServer server;
  LiveFeed feed;
  uint16_t port = 0;

 private:
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
};

}  // namespace telo::lineserver::http::testing
