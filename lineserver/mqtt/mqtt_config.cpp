#include "mqtt/mqtt_config.h"

#include "net/address.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace telo::lineserver::mqtt {

std::string MqttConfig::ClientId() const {
  std::string id = "lineserver-";
  for (char c : prefix) id += c == '/' ? '-' : c;
  return id;
}

std::string MqttConfig::Endpoint() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string TopicSafeName(const std::string& name) {
  std::string safe;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    safe += keep ? c : '_';
  }
  return safe.empty() ? "lineserver" : safe;
}

std::string DefaultServerId() {
  // The first label: "kitchen-pc.home.lan" is "kitchen-pc".
  const std::string host = MachineName();
  return TopicSafeName(host.substr(0, host.find('.')));
}

void CheckTopic(const std::string& topic, const char* what) {
  if (topic.empty()) throw std::invalid_argument(std::string(what) + " is empty");
  if (topic.find_first_of(std::string("+#\0", 3)) != std::string::npos)
    throw std::invalid_argument(std::string(what) + " may not hold '+', '#' or NUL");
  if (topic.front() == '/' || topic.back() == '/' || topic.find("//") != std::string::npos)
    throw std::invalid_argument(std::string(what) + " has an empty level");
  if (topic.size() > 1000) throw std::invalid_argument(std::string(what) + " is too long");
}

MqttConfig ParseMqttUrl(const std::string& url, const std::string& serverId) {
  MqttConfig config;
  config.serverId = TopicSafeName(serverId);
  std::string rest;
  if (url.starts_with("mqtt://")) {
    rest = url.substr(7);
  } else if (url.starts_with("mqtts://")) {
    rest = url.substr(8);
    config.tls = true;
  } else {
    throw std::invalid_argument("must start with mqtt:// or mqtts://");
  }
  config.port = config.tls ? kMqttTlsPort : kMqttPort;
  const size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) {
    config.prefix = rest.substr(slash + 1);
    CheckTopic(config.prefix, "the topic prefix");
  } else {
    config.prefix = "lineserver/" + config.serverId;
  }
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    config.user = authority.substr(0, at);
    authority = authority.substr(at + 1);
    if (config.user.find(':') != std::string::npos)
      throw std::invalid_argument(
          "no password in the URL (anyone on this machine can read a command line): use --mqtt-password-file or " +
          std::string(kPasswordVariable));
    if (config.user.empty()) throw std::invalid_argument("the user before '@' is empty");
  }
  const Authority broker = ParseAuthority(authority, "broker address");
  config.host = broker.host;
  if (broker.port) config.port = *broker.port;
  return config;
}

std::optional<std::string> LoadPassword(const std::optional<std::string>& file) {
  if (file) {
    std::ifstream in(*file, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) throw std::runtime_error("cannot read the password file " + *file);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  if (const char* value = std::getenv(kPasswordVariable)) return std::string(value);
  return std::nullopt;
}

}  // namespace telo::lineserver::mqtt
