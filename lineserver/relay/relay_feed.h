#pragma once

// The devices' side of the relay: it sees the ports of the device host's
// module (a PortTap on the devices' thread) and hands the relay, on the
// network's thread, what its kits need; and it takes the relay's commands
// back to the devices' thread, where the ports are written.

#include "core/ports.h"
#include "relay/relay_server.h"
#include "core/tables.h"

#include "asio_boost.h"
#include <boost/asio/io_context.hpp>

#include <functional>
#include <vector>

namespace telo::lineserver {

class RelayFeed final : public PortTap, public DeviceCommands {
 public:
  // Runs a function on the devices' thread, soon; from any thread.
  using DevicesThread = std::function<void(std::function<void()>)>;

  // `m`: the devices' module, read on the devices' thread only. `relay`
  // runs on `net`.
  RelayFeed(const Module& m, asio::io_context& net, RelayServer& relay, DevicesThread devicesThread);

  // Devices' thread. The characters go to the kits; after them, the
  // records are looked at again (the interpreter stores firmware and code
  // frames once they have passed the tap).
  void OnReceived(int32_t position, std::string_view chars) override;
  void OnLost(int32_t position) override;
  void OnBack(int32_t position) override;
  // The devices have started (again): their list is new.
  void Started();

  // Network's thread.
  void Write(int32_t device, std::string command, std::function<void(bool written)> done) override;

 private:
  // The records as the relay should know them; sent when they changed.
  void Publish();
  void PublishSoon();

  const Module& m_;
  asio::io_context& net_;
  RelayServer& relay_;
  DevicesThread devicesThread_;
  std::vector<RelayDevice> published_;  // devices' thread
  bool publishing_ = false;             // devices' thread: a Publish is on its way
};

}  // namespace telo::lineserver
