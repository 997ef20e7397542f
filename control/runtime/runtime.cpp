#include "runtime.h"

#include <dbt.h>

#include "administration.h"
#include "port_events.h"
#include "startup.h"

namespace telo::runtime {
namespace {

constexpr UINT_PTR kHealingTimer = 1;

}  // namespace

Runtime::Runtime()
    : tables_(std::make_unique<Module>(clock_)),
      readers_(*this),
      window_(HiddenWindow::Kind::kTopLevel,
              [this](UINT message, WPARAM wParam, LPARAM lParam) { return OnSystemMessage(message, wParam, lParam); }),
      healing_(*tables_, *this) {
  tables_->portFactory = &ports_;
  tables_->portDiscovery = &discovery_;
  tables_->alert = &alert_;
}

bool Runtime::StartDevice() {
  if (!telo::StartDevice(*tables_)) return false;
  try {
    window_.Make();
    HearOpenPorts();
  } catch (...) {
    // Not heard is not started: the start stays in progress until a stop.
    Quiet();
    tables_->StartState = kStartStateStarting;
    throw;
  }
  return true;
}

bool Runtime::StopDevice() {
  Quiet();
  const bool stopped = telo::StopDevice(*tables_);
  // A port that fails to close ends the stop there: the ports it did not
  // reach stay open and go on being heard.
  if (!stopped) {
    window_.Make();
    HearOpenPorts();
  }
  return stopped;
}

void Runtime::Quiet() {
  healing_.Stop();
  readers_.StopAll();
  window_.Drop();
}

void Runtime::HearOpenPorts() {
  Module& m = *tables_;
  for (int32_t p = 1; p <= m.DeviceCount; ++p)
    if (!IsPortLost(m, p) && !readers_.Hearing(p)) Hear(p);
}

bool Runtime::AnyPortOpen() const {
  for (const auto& port : tables_->ComPorts)
    if (port != nullptr && port->IsOpen()) return true;
  return false;
}

void Runtime::CloseAllPorts() {
  Quiet();
  for (auto& port : tables_->ComPorts) {
    try {
      if (port != nullptr) port->Close();
    } catch (...) {
    }
  }
}

void Runtime::OnReceived(int32_t position, std::string_view chars) { CharsArrived(*tables_, position, chars); }

void Runtime::OnFailed(int32_t position) { PortFailed(*tables_, position); }

void Runtime::Hear(int32_t position) {
  auto* port = dynamic_cast<win32::SerialPort*>(tables_->ComPorts[position].get());
  if (port != nullptr && port->IsOpen()) readers_.Hear(position, *port);
}

void Runtime::StopHearing(int32_t position) { readers_.Stop(position); }

void Runtime::Wake(std::chrono::milliseconds delay) {
  const HWND window = window_.handle();
  if (window == nullptr) return;
  if (delay == Healing::kNoWake) {
    KillTimer(window, kHealingTimer);
  } else {
    SetTimer(window, kHealingTimer, static_cast<UINT>(delay.count()), nullptr);
  }
}

bool Runtime::OnSystemMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam != kHealingTimer) return false;
      healing_.Tick();
      return true;
    case WM_DEVICECHANGE: {
      const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
      if (wParam == DBT_DEVICEARRIVAL && header != nullptr && header->dbch_devicetype == DBT_DEVTYP_PORT)
        healing_.LookNow();
      return true;
    }
    case WM_POWERBROADCAST:
      if (wParam == PBT_APMRESUMEAUTOMATIC || wParam == PBT_APMRESUMESUSPEND) healing_.Resumed();
      return true;
  }
  return false;
}

}  // namespace telo::runtime
