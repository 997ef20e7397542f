#pragma once

// The line server's face to NCID clients: it listens, greets each client
// as an NCID server does (with the call log, if it has one), gives every
// client each line the owner broadcasts, and reads what clients and
// gateways send: HELLO lines at connect, MSG: lines for every client,
// REQ: YO, and the calls of gateways.

#include "calls/wall_clock.h"
#include "net/address.h"
#include "net/event_log.h"
#include "net/gateway_input.h"
#include "net/line_connection.h"
#include "net/ncid_client_lines.h"

#include "asio_boost.h"
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace telo::lineserver {

struct ServerOptions {
  // Where clients connect; none: 0.0.0.0:3333. An IPv6 endpoint ([::]:3333)
  // takes IPv4 clients too, the same on every system, unless an IPv4
  // endpoint on its port is listed as well (0.0.0.0:3333 and [::]:3333 both
  // work). IPv4 clients of an IPv6 endpoint are judged and logged by their
  // IPv4 address.
  std::vector<asio::ip::tcp::endpoint> listen;
  AllowList allow = AllowList::Default();
  // The version the 200 line gives; empty: the kit's.
  std::string version;
  // Lines a client may have waiting (sent but not yet taken by its
  // connection); one more and that client is dropped as too slow.
  size_t clientQueueLines = 256;
  // Clients at once, in all and from one address (--max-connections,
  // --max-per-address).
  ConnectionLimits limits;

  // The wait after the 210 line for a client's HELLO lines. It ends early
  // at the client's first other line (a blank keep-alive too): a client
  // that has spoken of something else has said its hellos.
  std::chrono::milliseconds helloWait{1000};
  // The call log sent at connect: its last `limit` lines at most, oldest
  // first (CIDLOG:, ENDLOG:, ...), each without its line end. The server
  // asks for one line more than it sends, so that it can tell the client
  // when older lines were left out. None: no log is kept, and clients hear
  // "251 Call log not sent". Runs on the network's thread.
  std::function<std::vector<std::string>(size_t limit)> callLog;
  size_t callLogLimit = 10000;
  // The server's options, one OPT: line each at connect. None by default:
  // the options NCID knows are of hanging up, which the devices cannot.
  std::vector<std::string> startupOptions;
  // Every MSG: a client sends (and NOT: a gateway sends), as it goes to
  // every client; on the network's thread.
  std::function<void(const NcidMessage&)> onMessage;
  // A client's requests (REQ:, WRK: lines but REQ: YO): the lines that
  // answer it, to that client alone. None: client jobs are not served, and
  // the 210 line claims feature sets 1 and 2 only. On the network's thread.
  std::function<std::vector<std::string>(std::string_view line)> requests;
  // Where the calls of gateways (CALL:, CALLINFO:) go; none: they are read
  // and dropped. Not owned.
  GatewayCallSink* gatewayCalls = nullptr;
  // The clients whose gateway lines are taken; none: every client (the
  // allow list decides). Another client's gateway lines are ignored.
  std::optional<AllowList> gatewaysFrom;
  // What one client may send: `perSecond` lines on average, `burst` at
  // once. Past that its lines are dropped, and once more than `dropLimit`
  // lines were dropped within a second it is closed.
  struct ClientRate {
    double perSecond = 100;
    double burst = 200;
    size_t dropLimit = 1000;
  } clientRate;
  // The dates of the lines the server makes itself (MSG:).
  WallClock clock = SystemLocalTime;
};

// Start, Stop and Broadcast run on the io_context's thread (or before it
// runs); LocalEndpoints and ClientCount may be asked from any thread.
class NcidServer {
 public:
  NcidServer(asio::io_context& io, ServerOptions options, EventLog& log);
  ~NcidServer();
  NcidServer(const NcidServer&) = delete;
  NcidServer& operator=(const NcidServer&) = delete;

  // Binds every listen endpoint and starts accepting. Throws
  // std::runtime_error ("cannot listen on 0.0.0.0:3333: Address already in
  // use") when one cannot be bound; then none stays open.
  void Start();
  // Closes the listeners and every client, so that io.run() returns once
  // nothing else is pending.
  void Stop();
  // One NCID line, without its line end, for every connected client. A line
  // end inside it would make two lines of one; it becomes a space.
  void Broadcast(std::string line);

  // What REQ: REREAD answers: the rest of a startup after the HELLO lines
  // (the call log or why none is sent, the OPT: lines, the 300 line), each
  // line without its line end. On the io_context's thread.
  std::vector<std::string> StartupEnd() const;

  // The bound endpoints, in the order of the options (with the port the
  // system chose where 0 was asked for). Set by Start.
  std::vector<asio::ip::tcp::endpoint> LocalEndpoints() const;
  size_t ClientCount() const;

  // What a client receives at connect before the wait for its HELLO lines,
  // each line without its line end.
  static std::vector<std::string> StartupLines(std::string_view version, bool servesRequests = false);

  // A client line (to its line end) longer than this closes the connection.
  static constexpr size_t kMaxClientLine = 1024;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The kit's version, as the 200 line and the gateway's HELLO give it.
std::string KitVersion();

}  // namespace telo::lineserver
