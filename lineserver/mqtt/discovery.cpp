#include "mqtt/discovery.h"

#include <nlohmann/json.hpp>

namespace telo::lineserver::mqtt {
namespace {

using Json = nlohmann::ordered_json;

std::string ServerDeviceId(const DiscoveryNames& n) { return "lineserver_" + n.serverId; }

Json Availability(const DiscoveryNames& n) {
  return Json{{"availability_topic", n.prefix + "/status"},
              {"payload_available", "online"},
              {"payload_not_available", "offline"}};
}

Json Origin(const DiscoveryNames& n) { return Json{{"name", "lineserver"}, {"sw_version", n.version}}; }

Json KitDevice(const DiscoveryNames& n, const live::LineStatus& line, const live::DeviceStatus* device) {
  Json d;
  d["identifiers"] = Json::array({"kit_" + TopicSafeName(line.serial)});
  d["name"] = "Caller ID " + line.serial;
  d["serial_number"] = line.serial;
  if (device != nullptr) {
    d["model"] = device->model;
    d["sw_version"] = device->firmware;
  }
  d["via_device"] = ServerDeviceId(n);
  return d;
}

// One entity's config: its ids, its device, its availability and origin,
// then what its kind adds.
Message Config(const DiscoveryNames& n, const std::string& component, const std::string& object, const Json& device,
               const std::string& name, const Json& kind) {
  Json c;
  c["name"] = name;
  c["unique_id"] = n.serverId + "_" + object;
  c["object_id"] = n.serverId + "_" + object;
  const Json availability = Availability(n);
  for (auto it = kind.begin(); it != kind.end(); ++it) c[it.key()] = *it;
  for (auto it = availability.begin(); it != availability.end(); ++it) c[it.key()] = *it;
  c["device"] = device;
  c["origin"] = Origin(n);
  return {n.discoveryPrefix + "/" + component + "/" + n.serverId + "/" + object + "/config", c.dump(), 1, true};
}

}  // namespace

const std::vector<std::string>& EventTypes() {
  static const std::vector<std::string> types = {"incoming", "ring", "answered", "missed", "ended", "outgoing"};
  return types;
}

std::string TopicLevel(const std::string& text) {
  std::string level;
  for (char c : text) {
    const bool bad = c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    level += bad ? '_' : c;
  }
  return level.empty() ? "_" : level;
}

std::vector<Message> LineDiscovery(const DiscoveryNames& n, const live::LineStatus& line,
                                   const live::DeviceStatus* device) {
  const std::string number = std::to_string(line.line);
  const std::string base = n.prefix + "/line/" + number;
  const std::string shown = line.name.empty() ? "Line " + line.label : line.name;
  const Json kit = KitDevice(n, line, device);
  std::vector<Message> configs;
  configs.push_back(Config(n, "event", "line_" + number + "_call", kit, shown + " call",
                           Json{{"state_topic", base + "/event"}, {"event_types", EventTypes()}}));
  configs.push_back(Config(n, "sensor", "line_" + number + "_state", kit, shown + " state",
                           Json{{"state_topic", base + "/state"},
                                {"value_template", "{{ value_json.state }}"},
                                {"json_attributes_topic", base + "/state"},
                                {"device_class", "enum"},
                                {"options", {"idle", "ringing", "offhook", "dialling", "lost"}}}));
  configs.push_back(Config(n, "binary_sensor", "line_" + number + "_ringing", kit, shown + " ringing",
                           Json{{"state_topic", base + "/state"},
                                {"value_template", "{{ 'ON' if value_json.state == 'ringing' else 'OFF' }}"},
                                {"payload_on", "ON"},
                                {"payload_off", "OFF"}}));
  return configs;
}

Message ServerDiscovery(const DiscoveryNames& n) {
  Json c;
  c["name"] = "Status";
  c["unique_id"] = n.serverId + "_status";
  c["object_id"] = n.serverId + "_status";
  c["state_topic"] = n.prefix + "/status";
  c["payload_on"] = "online";
  c["payload_off"] = "offline";
  c["device_class"] = "connectivity";
  c["device"] = Json{{"identifiers", Json::array({ServerDeviceId(n)})},
                     {"name", "Line server " + n.serverId},
                     {"sw_version", n.version}};
  c["origin"] = Origin(n);
  return {n.discoveryPrefix + "/binary_sensor/" + n.serverId + "/status/config", c.dump(), 1, true};
}

std::vector<std::string> OwnedTopics(const DiscoveryNames& n) {
  std::vector<std::string> owned = {n.prefix + "/line/+/state"};
  if (!n.discoveryPrefix.empty()) owned.push_back(n.discoveryPrefix + "/+/" + n.serverId + "/+/config");
  return owned;
}

}  // namespace telo::lineserver::mqtt
