#include "asio_boost.h"
#include <boost/asio.hpp>

#include "core/startup.h"
#include "program/device_host_state.h"
#include "runtime/posix_runtime.h"

namespace telo::lineserver {

// Everything runs on the Asio loop of the thread in Run: the runtime hears
// the ports there, and the timers below share it.
struct DeviceHost::State::System final : State {
  System(std::vector<std::string> devices, EventLog& log)
      : State(log), runtime(io, std::move(devices), alert), startTimer(io), watchTimer(io), dueTimer(io) {}

  Module& tables() override { return runtime.tables(); }

  void Loop() override {
    asio::post(io, [this] { TryStart(); });
    const auto work = asio::make_work_guard(io);
    io.run();
  }

  void Quit() override {
    asio::post(io, [this] { End(); });
  }

  void Post(std::function<void()> task) override {
    asio::post(io, [this, task = std::move(task)] {
      if (!stopping) task();
    });
  }

  void TryStart() {
    if (stopping) return;
    if (watch.Start(runtime)) {
      listener->OnStarted();
      Watch();
      return;
    }
    startTimer.expires_after(kStartAgain);
    startTimer.async_wait([this](boost::system::error_code ec) {
      if (!ec) TryStart();
    });
  }

  void Watch() {
    watch.Look(runtime.tables());
    watchTimer.expires_after(std::chrono::seconds(1));
    watchTimer.async_wait([this](boost::system::error_code ec) {
      if (!ec) Watch();
    });
  }

  void ScheduleDue() override {
    const std::optional<TimeStamp> due = listener->NextDue();
    if (!due) {
      dueTimer.cancel();
      return;
    }
    const TimeStamp wait = std::max(TimeStamp::zero(), *due - runtime.tables().clock.Now());
    dueTimer.expires_after(wait);
    dueTimer.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      listener->Tick();
      ScheduleDue();
    });
  }

  void End() {
    startTimer.cancel();
    watchTimer.cancel();
    dueTimer.cancel();
    if (IsStarted(runtime.tables())) runtime.StopDevice();
    io.stop();
  }

  // First: the runtime's handlers and the timers' go before the loop.
  asio::io_context io;
  runtime::PosixRuntime runtime;
  asio::steady_timer startTimer;
  asio::steady_timer watchTimer;
  asio::steady_timer dueTimer;
};

std::unique_ptr<DeviceHost::State> DeviceHost::State::Make(std::vector<std::string> devices, EventLog& log) {
  return std::make_unique<System>(std::move(devices), log);
}

}  // namespace telo::lineserver
