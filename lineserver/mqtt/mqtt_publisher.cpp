#include "mqtt/mqtt_publisher.h"

#include "live/live_json.h"

namespace telo::lineserver::mqtt {

MqttPublisher::MqttPublisher(MqttLink& link, DiscoveryNames names) : link_(link), names_(std::move(names)) {
  link_.Own(OwnedTopics(names_));
  if (!names_.discoveryPrefix.empty()) link_.Publish(ServerDiscovery(names_));
}

void MqttPublisher::Attach(live::LineBoard& board) {
  // The board is locked while it tells its listeners; the snapshot comes
  // from the same lock, so nothing is told twice or missed.
  const live::BoardSnapshot now = board.Attach(*this);
  for (const live::DeviceStatus& d : now.devices) OnDeviceChanged(d);
  for (const live::LineStatus& l : now.lines) OnLineChanged(l);
}

void MqttPublisher::OnLineChanged(const live::LineStatus& line) {
  if (line.gateway || line.line <= 0) return;
  lines_[line.line] = line;
  link_.Publish(
      {names_.prefix + "/line/" + std::to_string(line.line) + "/state", live::Dump(live::ToJson(line)), 1, true});
  Discover(line);
}

void MqttPublisher::OnCallEvent(const live::CallNews& news) {
  if (news.call.line <= 0) return;
  link_.Publish(
      {names_.prefix + "/line/" + std::to_string(news.call.line) + "/event", live::Dump(live::ToJson(news)), 1, false});
  if (news.type == live::EventType::kEnded || news.type == live::EventType::kMissed)
    link_.Publish({names_.prefix + "/calls", live::Dump(live::ToJson(news.call)), 1, false});
}

void MqttPublisher::OnDeviceChanged(const live::DeviceStatus& device) {
  devices_[device.serial] = device;
  link_.Publish({names_.prefix + "/device/" + TopicLevel(device.serial), live::Dump(live::ToJson(device)), 1, true});
  for (int32_t n : device.lines) {
    const auto line = lines_.find(n);
    if (line != lines_.end()) Discover(line->second);
  }
}

// A line's configs change with its name, its device and the device's
// firmware: sent when one of them changes, not at every ring.
void MqttPublisher::Discover(const live::LineStatus& line) {
  if (names_.discoveryPrefix.empty()) return;
  const auto device = devices_.find(line.serial);
  const live::DeviceStatus* d = device == devices_.end() ? nullptr : &device->second;
  const std::string key =
      line.label + "\n" + line.name + "\n" + line.serial + "\n" + (d ? d->firmware + "\n" + d->model : "");
  std::string& sent = discovered_[line.line];
  if (sent == key) return;
  sent = key;
  for (Message& m : LineDiscovery(names_, line, d)) link_.Publish(std::move(m));
}

}  // namespace telo::lineserver::mqtt
