#pragma once

#include <memory>

#include "live/line_board.h"
#include "net/event_log.h"
#include "program/options.h"

namespace telo::lineserver {

// --mqtt and its options, checked. Opaque here: a build without
// libmosquitto has no MQTT and says so when --mqtt is given.
struct MqttSettings;

// None without --mqtt. Throws UsageError for a bad URL, an option that
// needs --mqtt, TLS files for mqtt://, a password file that cannot be read,
// or --mqtt in a build without MQTT.
std::shared_ptr<const MqttSettings> ConfigureMqtt(const Options& options);

// The publisher while the server runs: its connection on a thread of its
// own, listening to the board.
class MqttHost {
 public:
  // Starts the connection. Throws std::runtime_error when the client
  // cannot be made (TLS files, TLS in a build without it).
  MqttHost(const MqttSettings& settings, EventLog& log);
  ~MqttHost();
  MqttHost(const MqttHost&) = delete;
  MqttHost& operator=(const MqttHost&) = delete;
  // Publishes what the board holds and listens to it until Stop().
  void Attach(live::LineBoard& board);
  // The devices are started (see MqttPublisher::Settled).
  void Settled();
  // Leaves the board, then "offline" and a clean disconnect. Before the
  // board is destroyed.
  void Stop();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  live::LineBoard* board_ = nullptr;
};

}  // namespace telo::lineserver
