#pragma once

// The standard library before Asio (see lib/asio): Asio picks its handler
// allocator from the library's configuration macros.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "asio_boost.h"
#include <boost/asio.hpp>

#include "core/ports.h"
#include "remote/relay_protocol.h"

// The kit's side of the relay: the devices of line servers elsewhere, as
// ports of the local kit. Portable (Asio), so that it runs natively in the
// tests and in the Windows control and device library alike.
namespace telo::remote {

struct ServerAddress {
  std::string host;
  uint16_t port = relay::kDefaultPort;
};

// "host", "host:port", "[v6]" or "[v6]:port"; throws Error naming the entry
// when it is none of these.
ServerAddress ParseServerAddress(std::string_view text);
// The entries of a list separated by ';', ',' or white space; empty entries
// are skipped. Throws Error naming the first bad entry.
std::vector<ServerAddress> ParseServerList(std::string_view text);

// "relay://host:port/n" (an IPv6 host in brackets): device n of the server.
std::string RemotePortName(const ServerAddress& server, int32_t device);
bool IsRemotePortName(std::string_view name);

// A device of a line server, as a port: Write sends a command to it through
// the server, ReadWaiting gives what the device (or the server, answering a
// query) sent since the last read. It fails (throws Error) once the
// connection drops or the server reports the device lost; Open fails while
// the server is not connected or does not list the device as present. A
// user-code write to a server that takes none throws Error at once.
//
// ReadWaiting still hands out what arrived before a failure, and throws on
// the read after. A failed port stays failed: the device, once back, is
// reached through a new port from Create. A command the server answers with
// REFUSED changes nothing: for a query it is as if the device did not answer
// (the kit's own time limits apply), and user-code writes are refused by the
// kit before they are sent whenever the server said it takes none. Characters
// nobody reads are kept up to 64 KiB, then the oldest go, as a serial port's
// buffer overflows.
class RemotePort : public Port {
 public:
  // Called on the relay's thread each time characters arrive for the port
  // or it fails, so that its owner reads it on the owner's thread. Replaces
  // any earlier handler; an empty one stops the calls. After it returns, no
  // call of the old handler is running or will start. The handler must not
  // wait for the owner's thread (which may be waiting here); it may call the
  // port itself, and set a new handler, which then holds from its next call.
  virtual void SetActivityHandler(std::function<void()> handler) = 0;
};

// The servers of the list, reached over `io`, which the owner runs on a
// thread of its own. Every member is called on the owner's thread; none
// blocks on the network. The ports it makes stay usable (failed) after it
// goes.
class RemoteDevices final : public RemoteDirectory, public PortFactory {
 public:
  // Calls `retry` once `delay` has passed, on any thread: how a server that
  // could not be reached waits before it is tried again. Without one the
  // waits run on `io`'s steady clock; a test may keep them and end them
  // itself, to see the schedule whatever the machine's load.
  using RetryTimer = std::function<void(std::chrono::milliseconds delay, std::function<void()> retry)>;

  // `changed` is called on the relay's thread whenever a server's list of
  // present devices changes (a connection made or lost, a device up or
  // down), so that the owner may look for lost devices at once. A server
  // listed twice (same host, ignoring case, and port) is reached once.
  RemoteDevices(asio::io_context& io, std::vector<ServerAddress> servers, std::function<void()> changed = {},
                RetryTimer retryTimer = {});
  ~RemoteDevices() override;
  RemoteDevices(const RemoteDevices&) = delete;
  RemoteDevices& operator=(const RemoteDevices&) = delete;

  // Connects to every server not connected; a server that cannot be reached
  // is tried again by itself, after 1 s, doubling up to 30 s.
  // A server counts as reached once it has sent READY; before that, its
  // devices are not listed and cannot be opened. A connect (name resolution
  // included) that takes longer than kConnectLimit fails, so that a server
  // that cannot be reached settles within the kit's answer window; one that
  // connects but has not listed its devices within kListLimit is dropped and
  // tried again.
  void Reach() override;
  bool Settled() override;
  std::vector<std::string> PortNames() override;
  // A port for a relay name (IsRemotePortName); throws Error for any other.
  std::unique_ptr<Port> Create(const std::string& name) override;

  // Closes every connection and tries no more; the ports fail. Returns once
  // the connections are closed or `io` no longer runs.
  void Stop();

  // Why each server not connected now is not: "host:port: reason" (refused,
  // timed out, a relay version this kit does not speak, a broken line...),
  // in the list's order; empty while every server is connected. For logs and
  // error messages.
  std::vector<std::string> Problems();

  static constexpr std::chrono::seconds kFirstRetry{1};
  static constexpr std::chrono::seconds kLongestRetry{30};
  static constexpr std::chrono::milliseconds kConnectLimit{800};
  static constexpr std::chrono::seconds kListLimit{5};

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace telo::remote
