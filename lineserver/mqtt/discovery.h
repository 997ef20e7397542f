#pragma once

#include <string>
#include <vector>

#include "live/line_board.h"
#include "mqtt/mqtt_link.h"

// Home Assistant's MQTT discovery of the line server: per line an event
// entity of its calls, a sensor of its state and a binary sensor "ringing";
// a device per kit device, reached through the line server's own device,
// whose connectivity is the server's status topic.
namespace telo::lineserver::mqtt {

struct DiscoveryNames {
  std::string discoveryPrefix;  // "homeassistant"
  std::string prefix;           // the server's topics
  std::string serverId;
  std::string version;
};

// The event types of a line's event entity, as its event topic sends them.
const std::vector<std::string>& EventTypes();

// The three retained configs of one device line. `device` describes the
// line's device (none: not yet seen).
std::vector<Message> LineDiscovery(const DiscoveryNames& names, const live::LineStatus& line,
                                   const live::DeviceStatus* device);
// The line server's own device: a connectivity sensor of its status.
Message ServerDiscovery(const DiscoveryNames& names);
// The retained topics this server owns, from this run or an earlier one.
std::vector<std::string> OwnedTopics(const DiscoveryNames& names);

// A text made one topic level: '/', '+', '#', NUL and control characters
// become '_'; empty becomes "_".
std::string TopicLevel(const std::string& text);

}  // namespace telo::lineserver::mqtt
