#pragma once

// The standard library before Asio: Asio picks its handler allocator from
// the library's configuration macros, and a file that included Asio first
// would free with another allocator than the one that allocated.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asio_boost.h"
#include <boost/asio.hpp>

#include "core/alert.h"
#include "posix/discovery.h"
#include "core/healing.h"
#include "posix/serial_port.h"
#include "runtime/module_runtime.h"

namespace telo::runtime {

// The POSIX side of one module, the twin of the Windows Runtime: the module's
// clock, serial ports, port discovery and tables, start-up and stop for its
// owner, the hearing of the open ports and the healing of lost devices, all
// on one Asio loop. Its owner runs `io` on one thread and calls every member
// there (or before the loop runs): the ports' readiness and the healing's
// timer come back as handlers on that thread, so the tables are only ever
// touched from it. What a port's characters or failure mean is the core's
// (CharsArrived, PortFailed, Healing).
class PosixRuntime final : public ModuleRuntime, private Healing::Host {
 public:
  // `devices`: the ports to use, in that order; empty: every USB serial port
  // found. `alert` tells the user what start-up refuses; it must outlive
  // this object.
  PosixRuntime(asio::io_context& io, std::vector<std::string> devices, Alert& alert);
  ~PosixRuntime() override;

 private:
  struct Hearing;

  void Hear(int32_t position) override;
  void StopHearing(int32_t position) override;
  void Wake(std::chrono::milliseconds delay) override;
  void Await(int32_t position, uint64_t serial);
  void OnReadable(int32_t position, uint64_t serial, const boost::system::error_code& error);
  void HearOpenPorts() override;
  void Quiet() override;

  asio::io_context& io_;
  posix::SerialPortFactory ports_;
  posix::SystemPortDiscovery discovery_;
  // The hearings let go of their descriptors before the tables close the
  // ports.
  std::map<int32_t, std::unique_ptr<Hearing>> hearings_;
  uint64_t nextSerial_ = 0;  // tells a hearing's handlers from an earlier hearing's at the same position
  asio::steady_timer wakeTimer_;
  uint64_t wakeSerial_ = 0;  // tells the timer's current wait from one replaced while its handler was queued
  // Handlers still queued on the loop when this object goes hold only a weak
  // reference to it, and find it gone.
  std::shared_ptr<PosixRuntime*> self_;
  Healing healing_;  // last: it ends its looks before anything else goes
};

}  // namespace telo::runtime
