#pragma once

// The line server as a gateway of an existing NCID server: it connects to
// that server as NCID gateways do and sends it the CALL: and CALLINFO: lines
// of every call. While the server cannot be reached the lines wait, and are
// sent in order once it is back.

#include "net/address.h"
#include "net/event_log.h"

#include "asio_boost.h"
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace telo::lineserver {

struct GatewayOptions {
  HostPort server;
  // The version the gateway's HELLO: IDENT: line gives; empty: the kit's.
  std::string version;
  // The pause after each line before the next one is written. A server of
  // the reference kind takes one line per read() and loses whatever else
  // came with it, so no two lines may reach it together: 250 ms is well
  // beyond a server's work on one line and a LAN's jitter, and beyond the
  // shortest TCP retransmission time (200 ms), so that even a line that had
  // to be sent again is read before the next one arrives. A burst of lines
  // (several calls at once, or the calls kept while the server was away)
  // leaves at four lines a second.
  std::chrono::milliseconds pace{250};
  // Waits before connecting again: the first, doubled at each failure up to
  // the last; back to the first once a connection reached the end of the
  // server's startup.
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds maxRetry{30000};
  // A connection attempt, and the server's startup lines (up to its 300
  // line), may take this long before the attempt counts as failed.
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds startupTimeout{15000};
  // Finished calls whose lines may wait for the server; past that the one
  // that ended first is dropped (logged). The lines of calls still going
  // are always kept.
  size_t finishedCallLimit = 100;
};

// Start, Stop and Send run on the io_context's thread (or before it runs);
// Ready and Waiting may be asked from any thread.
class NcidGateway {
 public:
  NcidGateway(asio::io_context& io, GatewayOptions options, EventLog& log);
  ~NcidGateway();
  NcidGateway(const NcidGateway&) = delete;
  NcidGateway& operator=(const NcidGateway&) = delete;

  // Starts connecting; failures are logged and retried, never thrown.
  void Start();
  // Closes the connection and stops retrying, so that io.run() returns once
  // nothing else is pending. Lines not yet sent are counted in the log.
  void Stop();
  // One line of call `call` (a CALL: or CALLINFO: line, without its line
  // end; a line end inside it becomes a space). `callEnds` marks the call's
  // last line. Lines are sent in the order given, each at least once: a line
  // that was being sent when the connection dropped is sent again.
  void Send(uint64_t call, std::string line, bool callEnds);

  // Connected, and past the server's startup lines.
  bool Ready() const;
  // Lines given but not yet sent (including one being sent).
  size_t Waiting() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace telo::lineserver
