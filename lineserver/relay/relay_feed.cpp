#include "relay/relay_feed.h"

#include "core/error.h"
#include "core/administration.h"
#include "core/port_events.h"
#include "core/queries.h"
#include "core/startup.h"

#include "asio_boost.h"
#include <boost/asio/post.hpp>

namespace telo::lineserver {

RelayFeed::RelayFeed(const Module& m, asio::io_context& net, RelayServer& relay, DevicesThread devicesThread)
    : m_(m), net_(net), relay_(relay), devicesThread_(std::move(devicesThread)) {}

void RelayFeed::OnReceived(int32_t position, std::string_view chars) {
  const int32_t device = DeviceAt(m_, position);
  asio::post(net_, [this, device, chars = std::string(chars)] { relay_.Data(device, chars); });
  PublishSoon();
}

void RelayFeed::OnLost(int32_t) { Publish(); }

void RelayFeed::OnBack(int32_t) { Publish(); }

void RelayFeed::Started() { Publish(); }

void RelayFeed::PublishSoon() {
  if (publishing_) return;
  publishing_ = true;
  devicesThread_([this] {
    publishing_ = false;
    Publish();
  });
}

void RelayFeed::Publish() {
  std::vector<RelayDevice> devices;
  // Before the first start, and after a stop, there are none.
  const int32_t count = IsStarted(m_) ? GetDeviceCount(m_) : 0;
  for (int32_t position = 1; position <= count; ++position) {
    const int32_t d = DeviceAt(m_, position);
    if (d < 1 || d > kMaxDevices) continue;
    if (devices.size() < static_cast<size_t>(d)) devices.resize(d);
    devices[d - 1] = {!IsPortLost(m_, position) && PortAt(m_, position) != nullptr, GetDeviceSerialNo(m_, d),
                      GetDeviceLineCount(m_, d), GetFirmwareVersion(m_, d), ReadPrivateCode(m_, d)};
  }
  if (devices == published_) return;
  published_ = devices;
  asio::post(net_, [this, devices = std::move(devices)]() mutable { relay_.Devices(std::move(devices)); });
}

void RelayFeed::Write(int32_t device, std::string command, std::function<void(bool)> done) {
  devicesThread_([this, device, command = std::move(command), done = std::move(done)]() mutable {
    bool written = false;
    const int32_t position = IsStarted(m_) ? PositionOfDevice(m_, device) : 0;
    Port* port = PortAt(m_, position);
    if (position != 0 && !IsPortLost(m_, position) && port != nullptr && port->IsOpen()) {
      try {
        port->Write(command);
        written = true;
      } catch (const Error&) {
        // The runtime finds the port failed when it next waits on it; the
        // kit is told the command was not taken.
      }
    }
    asio::post(net_, [written, done = std::move(done)] { done(written); });
  });
}

}  // namespace telo::lineserver
