#include "runtime/posix_runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/port_events.h"
#include "core/queries.h"

namespace telo::runtime {

// One heard port: the loop watches a duplicate of the port's descriptor, so
// that the port keeps its own and the loop may close its copy at will.
struct PosixRuntime::Hearing {
  Hearing(asio::io_context& io, uint64_t serial) : serial(serial), descriptor(io) {}
  uint64_t serial;
  asio::posix::stream_descriptor descriptor;
};

PosixRuntime::PosixRuntime(asio::io_context& io, std::vector<std::string> devices, Alert& alert)
    : io_(io),
      discovery_(std::move(devices)),
      wakeTimer_(io),
      self_(std::make_shared<PosixRuntime*>(this)),
      healing_(tables(), *this) {
  Equip(ports_, discovery_, alert);
}

PosixRuntime::~PosixRuntime() { Quiet(); }

void PosixRuntime::Quiet() {
  healing_.Stop();
  hearings_.clear();
}

void PosixRuntime::HearOpenPorts() {
  Module& m = tables();
  for (int32_t p = 1; p <= GetDeviceCount(m); ++p)
    if (!IsPortLost(m, p) && hearings_.count(p) == 0) Hear(p);
}

void PosixRuntime::Hear(int32_t position) {
  auto* port = dynamic_cast<posix::SerialPort*>(PortAt(tables(), position));
  if (port == nullptr || !port->IsOpen()) return;
  StopHearing(position);
  const int fd = ::fcntl(port->fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw posix::SystemError("cannot listen on " + port->Name(), errno);
  auto hearing = std::make_unique<Hearing>(io_, ++nextSerial_);
  boost::system::error_code error;
  hearing->descriptor.assign(fd, error);
  if (error) {
    ::close(fd);
    throw Error("cannot listen on " + port->Name() + ": " + error.message());
  }
  const uint64_t serial = hearing->serial;
  hearings_[position] = std::move(hearing);
  // Characters that came before the hearing began make the first wait end
  // at once.
  Await(position, serial);
}

void PosixRuntime::StopHearing(int32_t position) {
  // Closing the descriptor ends its wait; the handler, queued with an error,
  // then finds another serial or none and does nothing.
  hearings_.erase(position);
}

void PosixRuntime::Await(int32_t position, uint64_t serial) {
  const auto it = hearings_.find(position);
  if (it == hearings_.end() || it->second->serial != serial) return;
  it->second->descriptor.async_wait(
      asio::posix::descriptor_base::wait_read,
      [self = std::weak_ptr(self_), position, serial](const boost::system::error_code& error) {
        if (const auto alive = self.lock()) (*alive)->OnReadable(position, serial, error);
      });
}

void PosixRuntime::OnReadable(int32_t position, uint64_t serial, const boost::system::error_code& error) {
  const auto current = [&] {
    const auto it = hearings_.find(position);
    return it != hearings_.end() && it->second->serial == serial;
  };
  // A hearing stopped since (or replaced) is none of this handler's business.
  if (!current()) return;
  std::string chars;
  bool failed = static_cast<bool>(error);
  Port* port = PortAt(tables(), position);
  if (!failed && port != nullptr) {
    try {
      chars = port->ReadWaiting();
    } catch (const Error&) {
      failed = true;
    }
  }
  failed = failed || port == nullptr;
  if (failed) {
    // Unplugged or failed: the core's loss tells the healing, which stops
    // this hearing and closes the port. Should the port carry no started
    // device, the loss changes nothing, and the port is still heard no more
    // rather than failing again and again.
    try {
      PortFailed(tables(), position);
    } catch (...) {
      // A receiver failed inside the calls' ends: the loss itself is done.
    }
    if (current()) StopHearing(position);
    return;
  }
  if (!chars.empty()) {
    try {
      // The receiver may stop or start the devices from inside.
      CharsArrived(tables(), position, chars);
    } catch (...) {
      // Nothing may escape into the owner's loop; a receiver's failure loses
      // only this run of characters.
    }
  }
  Await(position, serial);
}

void PosixRuntime::Wake(std::chrono::milliseconds delay) {
  const uint64_t serial = ++wakeSerial_;
  if (delay == Healing::kNoWake) {
    wakeTimer_.cancel();
    return;
  }
  wakeTimer_.expires_after(delay);
  wakeTimer_.async_wait([self = std::weak_ptr(self_), serial](const boost::system::error_code& error) {
    const auto alive = self.lock();
    if (alive == nullptr || error) return;
    PosixRuntime& runtime = **alive;
    if (serial != runtime.wakeSerial_) return;  // replaced while this handler was queued
    try {
      runtime.healing_.Tick();
    } catch (...) {
      // A receiver failed inside a returned device's first frames, before the
      // healing asked for its next wake: it is asked for here, so that the
      // looking goes on.
      if (serial == runtime.wakeSerial_) runtime.Wake(Healing::kReadInterval);
    }
  });
}

}  // namespace telo::runtime
