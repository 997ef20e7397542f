#pragma once

#include <map>
#include <string>

#include "live/line_board.h"
#include "mqtt/discovery.h"
#include "mqtt/mqtt_link.h"

namespace telo::lineserver::mqtt {

// Tells the board's changes to the broker through the link: each device
// line's state (retained), each call event (QoS 1), each finished call
// (QoS 1), each device (retained), and Home Assistant's discovery of them.
// On the board's thread, quick: it makes the messages and queues them.
// Gateways' lines have no line number and are not published.
class MqttPublisher final : public live::BoardListener {
 public:
  MqttPublisher(MqttLink& link, DiscoveryNames names);

  // Publishes what the board holds now and listens to it.
  void Attach(live::LineBoard& board);
  // The devices are started: every line there is now is known, and what an
  // earlier run left for other lines may go.
  void Settled() { link_.Settled(); }

  void OnLineChanged(const live::LineStatus& line) override;
  void OnCallEvent(const live::CallNews& news) override;
  void OnDeviceChanged(const live::DeviceStatus& device) override;

 private:
  void Discover(const live::LineStatus& line);

  MqttLink& link_;
  DiscoveryNames names_;
  std::map<std::string, live::DeviceStatus> devices_;  // by serial
  std::map<int32_t, live::LineStatus> lines_;          // device lines, by number
  std::map<int32_t, std::string> discovered_;          // what each line's configs say
};

}  // namespace telo::lineserver::mqtt
