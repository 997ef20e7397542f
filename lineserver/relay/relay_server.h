#pragma once

// The line server's relay endpoint: kits on other machines connect and use
// the server's devices as their own (docs/relay.md). Each kit is greeted,
// given the list of devices, and then every character each device sends, as
// it sends it. Queries are answered from what the server knows of the
// device, so that remote kits never disturb it; user-code writes reach the
// device only when the server allows them.

#include "net/address.h"
#include "net/event_log.h"
#include "net/line_connection.h"
#include "remote/relay_protocol.h"

#include "asio_boost.h"
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace telo::lineserver {

// What the server knows of one of its devices.
struct RelayDevice {
  bool present = false;
  std::string serial;
  int32_t lineCount = 0;
  std::string firmware;
  std::string code;
  bool operator==(const RelayDevice&) const = default;
};

// Where commands for the devices go. Write is called on the relay's thread
// and returns at once; `done` must then be called on the relay's thread,
// true once the command went to device `device`'s port, false when it could
// not (the device is lost or its port failed).
class DeviceCommands {
 public:
  virtual ~DeviceCommands() = default;
  virtual void Write(int32_t device, std::string command, std::function<void(bool written)> done) = 0;
};

struct RelayOptions {
  // Where kits connect; none: 0.0.0.0:3335. IPv6 endpoints as for NCID.
  std::vector<asio::ip::tcp::endpoint> listen;
  AllowList allow = AllowList::Default();
  // User-code writes reach the devices (--allow-code-writes).
  bool codeWrites = false;
  // Lines a kit may have waiting; one more and the kit is closed as too
  // slow. A kit a whole queue behind has lost track of its devices anyway:
  // it reconnects and starts afresh.
  size_t kitQueueLines = 1024;
  // The pause after each command written to a device, as the kit's own
  // writer keeps: commands that arrive bunched on the network would
  // otherwise reach the device faster than it stores them.
  std::chrono::milliseconds commandGap{50};
  // Commands that may wait for one device; more are refused.
  size_t deviceQueueCommands = 64;
  // Kits at once, in all and from one address (--max-connections,
  // --max-per-address).
  ConnectionLimits limits;
};

// Everything runs on the io_context's thread (or before it runs), except
// LocalEndpoints and KitCount, which may be asked from any thread.
class RelayServer {
 public:
  RelayServer(asio::io_context& io, RelayOptions options, DeviceCommands& devices, EventLog& log);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Binds every endpoint and starts accepting; throws std::runtime_error
  // ("cannot listen on 0.0.0.0:3335: Address already in use") when one
  // cannot be bound, and then none stays open.
  void Start();
  // Closes the listeners and every kit.
  void Stop();

  // The server's devices, device n at index n - 1, complete each time. Kits
  // are told of every device that appears and of every change of presence.
  void Devices(std::vector<RelayDevice> devices);
  // What device `device` sent, as it sent it: for every kit, in order.
  void Data(int32_t device, std::string_view chars);

  std::vector<asio::ip::tcp::endpoint> LocalEndpoints() const;
  size_t KitCount() const;

  // Device characters carried by one DATA line at most: a longer piece goes
  // as several lines, each within the protocol's line limit.
  static constexpr size_t kMaxDataPiece = relay::kMaxPiece;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace telo::lineserver
