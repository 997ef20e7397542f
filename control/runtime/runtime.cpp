#include "runtime.h"

#include "administration.h"
#include "port_events.h"
#include "startup.h"

namespace telo::runtime {

Runtime::Runtime() : tables_(std::make_unique<Module>(clock_)), readers_(*this) {
  tables_->portFactory = &ports_;
  tables_->portDiscovery = &discovery_;
  tables_->alert = &alert_;
}

bool Runtime::StartDevice() {
  if (!telo::StartDevice(*tables_)) return false;
  try {
    HearOpenPorts();
  } catch (...) {
    // Not heard is not started: the start stays in progress until a stop.
    readers_.StopAll();
    tables_->StartState = kStartStateStarting;
    throw;
  }
  return true;
}

bool Runtime::StopDevice() {
  readers_.StopAll();
  const bool stopped = telo::StopDevice(*tables_);
  // A port that fails to close ends the stop there: the ports it did not
  // reach stay open and go on being heard.
  if (!stopped) HearOpenPorts();
  return stopped;
}

void Runtime::HearOpenPorts() {
  Module& m = *tables_;
  for (int32_t p = 1; p <= m.DeviceCount; ++p) {
    auto* port = dynamic_cast<win32::SerialPort*>(m.ComPorts[p].get());
    if (port != nullptr && port->IsOpen() && !readers_.Hearing(p)) readers_.Hear(p, *port);
  }
}

bool Runtime::AnyPortOpen() const {
  for (const auto& port : tables_->ComPorts)
    if (port != nullptr && port->IsOpen()) return true;
  return false;
}

void Runtime::CloseAllPorts() {
  readers_.StopAll();
  for (auto& port : tables_->ComPorts) {
    try {
      if (port != nullptr) port->Close();
    } catch (...) {
    }
  }
}

void Runtime::OnReceived(int32_t position, std::string_view chars) { CharsArrived(*tables_, position, chars); }

void Runtime::OnFailed(int32_t position) {
  PortFailed(*tables_, position);
  // This is where a lost device will be looked for again (a port that comes
  // back, a resume); for now it stays lost until the next start.
}

}  // namespace telo::runtime
