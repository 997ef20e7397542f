#pragma once

// The standard library before Asio (see lib/asio).
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "asio_boost.h"
#include <boost/asio.hpp>

#include "reconnecting.h"
#include "remote/relay_session.h"
#include "remote/remote_devices.h"
#include "remote/remote_port.h"

// The relay client's transport: one line server's connection on Asio, kept
// up by Reconnecting, read and written on the server's strand, and driving
// the session (relay_session.h) whose actions it carries out on the ports.
namespace telo::remote {

// What every server shares with the object that lists them.
struct Common {
  explicit Common(RemoteDevices::RetryTimer retryTimer) : retryTimer(std::move(retryTimer)) {}
  const RemoteDevices::RetryTimer retryTimer;  // empty: each server's own timer
  std::atomic<bool> stopped{false};
  GuardedCallback changed;
  std::mutex stopMutex;
  std::condition_variable stopDone;
};

// One line server. Its connection lives on the strand; what the owner's
// thread reads too (the session, the ports) is guarded by `mutex` and
// written under it.
class ServerLink final : public PortHost, public std::enable_shared_from_this<ServerLink> {
 public:
  static std::shared_ptr<ServerLink> Make(asio::io_context& io, ServerAddress address, std::shared_ptr<Common> common);

  const ServerAddress address;
  const std::string text;  // "host:port"

  // On the owner's thread.
  void Reach();
  bool Settled();
  // Its present devices' port names while it is connected.
  std::vector<std::string> PortNames();
  // "host:port: reason" while not connected, if it has a reason.
  std::string Problem();
  bool Closed();
  // Posts Close to the strand.
  void Stop();
  // The ports not yet failed fail: the owner's, when the strand does not
  // run (any more).
  void FailPorts(const std::string& reason);

  // PortHost
  bool Stopped() const override { return common_->stopped; }
  void Attach(const std::shared_ptr<PortCore>& port, const std::string& name) override;
  void Detach(const std::shared_ptr<PortCore>& port) override;
  bool TakesCodeWrites() override;
  void Command(uint64_t connection, int32_t device, std::string chars) override;

  ServerLink(asio::io_context& io, ServerAddress address, std::shared_ptr<Common> common);

 private:
  // On the strand from here on.
  void Close();
  void Connected();
  void Failed(const Reconnecting::Failure& failure);
  void Read(uint64_t id);
  void Carry(SessionActions actions);
  void Deliver(int32_t device, std::string_view chars);
  void Lose(int32_t device, const std::string& reason);
  void WriteNext(uint64_t id);
  bool Stale(uint64_t id);

  const std::shared_ptr<Common> common_;
  asio::strand<asio::io_context::executor_type> strand_;
  std::shared_ptr<Reconnecting> connection_;

  std::mutex mutex_;  // guards what follows
  RelaySession session_;
  uint64_t connectionId_ = 0;  // counts connections; a port belongs to one
  bool closed_ = false;        // stopped for good
  PortList ports_;             // open ports of this connection

  std::array<char, 4096> readBuffer_{};
  std::deque<std::string> outbox_;
  bool writing_ = false;
};

}  // namespace telo::remote
