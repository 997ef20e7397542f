#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace telo::lineserver::mqtt {

// Where and how the line server publishes its lines and calls.
struct MqttConfig {
  std::string host;
  uint16_t port = 1883;
  bool tls = false;
  std::string user;                     // empty: no login
  std::optional<std::string> password;  // never logged
  std::string caFile, certFile, keyFile;
  // Every topic of this server starts with it: "lineserver/<server id>"
  // unless the URL names one, so that several servers share one broker.
  std::string prefix;
  // This server's name in Home Assistant's ids and discovery topics.
  std::string serverId;
  // Home Assistant's discovery topics start with it; empty: no discovery.
  std::string discoveryPrefix = "homeassistant";
  // The client id the broker knows this server by: made from the prefix,
  // which no two servers on one broker share.
  std::string ClientId() const;
  std::string Endpoint() const;  // host:port, for the log
};

inline constexpr uint16_t kMqttPort = 1883;
inline constexpr uint16_t kMqttTlsPort = 8883;
inline constexpr const char* kPasswordVariable = "LINESERVER_MQTT_PASSWORD";

// `mqtt://[user@]host[:port][/prefix]` or `mqtts://...`. A password in the
// URL is refused: the command line is readable by every user of the
// machine. Throws std::invalid_argument naming what is wrong.
MqttConfig ParseMqttUrl(const std::string& url, const std::string& serverId);

// A name usable as one topic level and in Home Assistant's ids: lower case
// letters, digits, '-' and '_' (anything else becomes '_'); "lineserver"
// when nothing is left.
std::string TopicSafeName(const std::string& name);

// The server id of this machine: its host name, made topic-safe.
std::string DefaultServerId();

// A topic (or prefix) that may be published to: not empty, no wildcard, no
// NUL, no empty level. Throws std::invalid_argument.
void CheckTopic(const std::string& topic, const char* what);

// The password from FILE (its first line), else from the environment
// variable; none when neither is given. Throws std::runtime_error when the
// file cannot be read (the message names the file, never its content).
std::optional<std::string> LoadPassword(const std::optional<std::string>& file);

}  // namespace telo::lineserver::mqtt
