#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "clock.h"
#include "discovery.h"
#include "message_box.h"
#include "port_readers.h"
#include "serial_port.h"
#include "tables.h"

namespace telo::runtime {

// The Windows side of one loaded module (the control and the device library
// each own one): the module's clock, serial ports, port discovery, message
// box and tables, start-up and stop for its owner, and the hearing of the
// open ports. What a port's characters or failure mean for the tables is the
// core's (CharsArrived, PortFailed); this class only brings them there, on
// the thread that started the devices.
class Runtime final : private PortReaders::Listener {
 public:
  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Module& tables() { return *tables_; }
  const Module& tables() const { return *tables_; }

  // The core's start-up; then every started device's port is heard, and
  // what it receives reaches the interpreter on the calling thread.
  bool StartDevice();
  // The core's stop, each port's reader stopped before the port closes.
  bool StopDevice();

  bool AnyPortOpen() const;
  // The module is unloading: stops every reader and closes every port,
  // whatever fails.
  void CloseAllPorts();

 private:
  void OnReceived(int32_t position, std::string_view chars) override;
  void OnFailed(int32_t position) override;
  void HearOpenPorts();

  SteadyClock clock_;
  win32::SerialPortFactory ports_;
  win32::SystemPortDiscovery discovery_;
  win32::MessageBoxAlert alert_;
  std::unique_ptr<Module> tables_;
  PortReaders readers_;  // after the tables: the readers stop before the ports go
};

}  // namespace telo::runtime
