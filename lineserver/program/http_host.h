#pragma once

// The line server's web side, as the program runs it: the board over the
// call model, the HTTP server on the network's loop with the board's
// routes, the live stream and the page's files.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "asio_boost.h"
#include <boost/asio/io_context.hpp>

#include "calls/call_model.h"
#include "http/board_routes.h"
#include "http/exchange.h"
#include "http/http_server.h"
#include "live/line_board.h"
#include "net/event_log.h"

namespace telo::lineserver {

// The HTTP server's options, checked; `defaultListen` when no --http was
// given: then a system without IPv6 serves on 127.0.0.1 alone.
struct HttpConfig {
  http::HttpOptions options;
  bool defaultListen = true;
};

class HttpHost {
 public:
  HttpHost(asio::io_context& net, HttpConfig config, live::LineBoard& board, http::BoardRouteHooks hooks,
           EventLog& log);
  ~HttpHost();

  // More routes, before Start.
  http::Router& router() { return router_; }
  // Listens; before the network's loop runs. Throws std::runtime_error
  // when an endpoint cannot be bound.
  void Start();
  // On the network's loop.
  void Stop();

 private:
  asio::io_context& net_;
  HttpConfig config_;
  EventLog& log_;
  http::Router router_;
  std::unique_ptr<http::HttpServer> server_;
  std::unique_ptr<http::LiveFeed> feed_;
  live::LineBoard& board_;
};

// The page's files as the server serves them: "/" and the page's files by
// name, with their types.
std::optional<http::Response> PageFile(const http::Request& request);

}  // namespace telo::lineserver
