#pragma once

// The line server's HTTP, on the network's loop through Boost.Beast: the
// API's routes, the page's files and the live stream of Server-Sent Events.
// A slow or stuck browser is this server's problem alone: each request has
// a time limit, each stream a bounded queue, and a stream that cannot keep
// up is closed; nothing here ever makes the devices or the NCID clients
// wait.

#include "http/exchange.h"
#include "net/address.h"
#include "net/event_log.h"
#include "net/line_connection.h"

#include "asio_boost.h"
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telo::lineserver::http {

// The HTTP port the server takes by default, on loopback only.
inline constexpr uint16_t kDefaultHttpPort = 8080;

struct HttpOptions {
  // Where browsers connect; an IPv6 endpoint takes IPv4 peers too unless an
  // IPv4 endpoint shares its port.
  std::vector<asio::ip::tcp::endpoint> listen;
  AllowList allow = AllowList::Default();
  // The names browsers may use in Host besides an IP address and localhost
  // (http/host_check.h); a request for another is refused.
  std::vector<std::string> hostNames;
  // Connections at once, in all and from one address (one office behind
  // one address may keep many live streams open).
  ConnectionLimits limits{1100, 1100};
  // A request's line and headers, and its body, at most: past them 431 and
  // 413.
  size_t maxHeaderBytes = 8 * 1024;
  size_t maxBodyBytes = 64 * 1024;
  // The time a client has to send a whole request (the first one, or the
  // next on a kept connection); a slower one is closed.
  std::chrono::milliseconds requestTime{10000};
  // The time one write may take: a client that takes nothing for so long
  // is closed.
  std::chrono::milliseconds writeTime{30000};
  // Live streams at once; one more is answered 503.
  size_t maxStreams = 1000;
  // What one stream may have waiting; a stream further behind is closed
  // (its browser reconnects and starts again from a snapshot).
  size_t streamQueueBytes = 512 * 1024;
  // A comment line on every stream this often keeps proxies and browsers
  // from taking it for dead.
  std::chrono::milliseconds keepAlive{15000};
};

// The security headers every answer carries.
const Fields& SecurityHeaders();

// Start, Stop, Publish run on the io_context's thread (or before it runs);
// LocalEndpoints and StreamCount from any thread.
class HttpServer {
 public:
  // The page's files: the answer for a GET of a path outside /api/, none
  // for a path that is no file of the page.
  using Files = std::function<std::optional<Response>(const Request&)>;
  // The first message of a new live stream ("snapshot"'s data).
  using Snapshot = std::function<std::string()>;

  HttpServer(asio::io_context& io, HttpOptions options, const Router& router, EventLog& log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void SetFiles(Files files);
  // Other endpoints than the options', for a Start after one that failed.
  void SetListen(std::vector<asio::ip::tcp::endpoint> listen);
  void SetSnapshot(Snapshot snapshot);

  // Binds every endpoint and accepts. Throws std::runtime_error when one
  // cannot be bound; then none stays open.
  void Start();
  void Stop();
  // One event for every live stream: `data` is one line of JSON.
  void Publish(std::string_view event, std::string_view data);

  std::vector<asio::ip::tcp::endpoint> LocalEndpoints() const;
  size_t StreamCount() const;

  // The live stream's path.
  static constexpr const char* kEventsPath = "/api/events";

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace telo::lineserver::http
