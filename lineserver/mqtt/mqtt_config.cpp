#include "mqtt/mqtt_config.h"

#include "net/address.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace telo::lineserver::mqtt {
namespace {

uint16_t ParsePort(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument("the port must be a number from 1 to 65535");
  const unsigned long port = std::stoul(text);
  if (port < 1 || port > 65535) throw std::invalid_argument("the port must be a number from 1 to 65535");
  return static_cast<uint16_t>(port);
}

}  // namespace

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
  std::string port;
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string::npos) throw std::invalid_argument("an IPv6 address needs its closing ']'");
    config.host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) throw std::invalid_argument("unexpected text after ']'");
    if (!after.empty()) port = after.substr(1);
    if (after == ":") throw std::invalid_argument("the port is empty");
  } else {
    const size_t colon = authority.find(':');
    config.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) throw std::invalid_argument("the port is empty");
    }
  }
  if (config.host.empty()) throw std::invalid_argument("no host");
  if (!port.empty()) config.port = ParsePort(port);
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
