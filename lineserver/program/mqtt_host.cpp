#include "program/mqtt_host.h"

#include <stdexcept>

#ifdef TELO_MQTT
#include "mqtt/mqtt_link.h"
#include "mqtt/mqtt_publisher.h"
#endif

namespace telo::lineserver {

#ifdef TELO_MQTT

struct MqttSettings {
  mqtt::MqttConfig config;
};

struct MqttHost::Parts {
  Parts(const MqttSettings& s, EventLog& log)
      : link({s.config}, log),
        publisher(link, {s.config.discoveryPrefix, s.config.prefix, s.config.serverId, TELO_LINESERVER_VERSION}) {}
  mqtt::MqttLink link;
  mqtt::MqttPublisher publisher;
};

std::shared_ptr<const MqttSettings> ConfigureMqtt(const Options& o) {
  if (!o.mqtt) {
    if (o.mqttCa || o.mqttCert || o.mqttKey || o.mqttPasswordFile || o.mqttDiscovery || o.noMqttDiscovery || o.mqttId)
      throw UsageError("the --mqtt-... options need --mqtt URL");
    return nullptr;
  }
  auto s = std::make_shared<MqttSettings>();
  try {
    s->config = mqtt::ParseMqttUrl(*o.mqtt, o.mqttId ? *o.mqttId : mqtt::DefaultServerId());
  } catch (const std::invalid_argument& e) {
    // Not repeated: a URL given with a password would show it.
    throw UsageError(std::string("--mqtt: ") + e.what());
  }
  mqtt::MqttConfig& c = s->config;
  if (!c.tls && (o.mqttCa || o.mqttCert || o.mqttKey))
    throw UsageError("--mqtt-ca, --mqtt-cert and --mqtt-key are for mqtts:// URLs");
  if (o.mqttCert.has_value() != o.mqttKey.has_value()) throw UsageError("--mqtt-cert and --mqtt-key go together");
  c.caFile = o.mqttCa.value_or("");
  c.certFile = o.mqttCert.value_or("");
  c.keyFile = o.mqttKey.value_or("");
  if (o.noMqttDiscovery && o.mqttDiscovery)
    throw UsageError("--mqtt-discovery and --no-mqtt-discovery cannot be used together");
  if (o.noMqttDiscovery) c.discoveryPrefix.clear();
  if (o.mqttDiscovery) {
    try {
      mqtt::CheckTopic(*o.mqttDiscovery, "the discovery prefix");
    } catch (const std::invalid_argument& e) {
      throw UsageError("--mqtt-discovery " + *o.mqttDiscovery + ": " + e.what());
    }
    c.discoveryPrefix = *o.mqttDiscovery;
  }
  try {
    c.password = mqtt::LoadPassword(o.mqttPasswordFile);
  } catch (const std::runtime_error& e) {
    throw UsageError(e.what());
  }
  if (c.password && c.user.empty() && o.mqttPasswordFile)
    throw UsageError("--mqtt-password-file needs a user in the URL (mqtt://USER@host)");
  if (c.user.empty()) c.password.reset();
  return s;
}

MqttHost::MqttHost(const MqttSettings& settings, EventLog& log) : parts_(std::make_unique<Parts>(settings, log)) {
  parts_->link.Start();
}

MqttHost::~MqttHost() { Stop(); }

void MqttHost::Attach(live::LineBoard& board) {
  board_ = &board;
  parts_->publisher.Attach(board);
}

void MqttHost::Settled() { parts_->publisher.Settled(); }

void MqttHost::Stop() {
  if (board_ != nullptr) board_->Detach(parts_->publisher);
  board_ = nullptr;
  parts_->link.Stop();
}

#else

struct MqttSettings {};
struct MqttHost::Parts {};

std::shared_ptr<const MqttSettings> ConfigureMqtt(const Options& o) {
  if (o.mqtt) throw UsageError("--mqtt: this build has no MQTT (libmosquitto was not found when it was built)");
  return nullptr;
}

MqttHost::MqttHost(const MqttSettings&, EventLog&) {}
MqttHost::~MqttHost() = default;
void MqttHost::Attach(live::LineBoard&) {}
void MqttHost::Settled() {}
void MqttHost::Stop() {}

#endif

}  // namespace telo::lineserver
