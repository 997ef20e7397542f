#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "mqtt/mqtt_config.h"
#include "mqtt/wake_socket.h"
#include "net/event_log.h"

struct mosquitto;
struct mosquitto_message;

namespace telo::lineserver::mqtt {

// One topic's message.
struct Message {
  std::string topic;
  std::string payload;
  int qos = 0;
  // A retained message is the topic's state: the link keeps the last one of
  // each topic and sends it again whenever it connects; an empty payload
  // removes the topic's state from the broker and from the link.
  bool retain = false;
};

// The line server's one connection to its broker, on a thread of its own:
// nothing that publishes ever waits for the broker. Publish() only queues.
//
// While the broker is away the retained states are kept (one per topic) and
// the other messages wait in a bounded queue; when it is back, the states
// are sent again and then the queue, without what is older than the age
// limit (dropped and logged). A lost connection is tried again after 1 s,
// doubling to 30 s. `<prefix>/status` says "online" (retained) once
// connected, and "offline" as the will and at a clean stop. When Home
// Assistant's status topic says "online", the discovery messages are sent
// again.
class MqttLink {
 public:
  struct Settings {
    MqttConfig config;
    size_t queueLimit = 10000;  // messages waiting, not counting the states
    std::chrono::seconds maxAge{3600};
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds maxRetry{30000};
    int keepAliveSeconds = 30;
  };
  MqttLink(Settings settings, EventLog& log);
  ~MqttLink();
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // Sets up the client (its login, TLS files and will) and starts the
  // thread. Throws std::runtime_error when the client cannot be made as
  // configured (a TLS file missing, TLS not in this build).
  void Start();
  // Ends the thread: when connected, what is queued is sent, then
  // "offline" (waiting at most a few seconds for the broker), then a clean
  // disconnect.
  void Stop();

  // From any thread; never blocks on the broker.
  void Publish(Message message);

  // Retained topics that this server owns although it may not have sent
  // them in this run (its lines' states and discovery from an earlier run).
  // After Settled(), any retained message the broker holds under these
  // filters and that the link holds no state for is removed.
  void Own(std::vector<std::string> filters);
  void Settled();

  bool Connected() const;

 private:
  struct Pending {
    Message message;
    std::chrono::steady_clock::time_point at;
  };
  void Run();
  void Attempt();
  void Service(std::chrono::milliseconds limit);
  void Drain();
  void Send(const Message& message);
  void OnConnected();
  void OnLost(const std::string& why);
  void Sweep();
  void FinishStop();
  void Wake();
  static void ConnectHook(mosquitto*, void* self, int rc);
  static void DisconnectHook(mosquitto*, void* self, int rc);
  static void MessageHook(mosquitto*, void* self, const mosquitto_message* message);
  static void PublishHook(mosquitto*, void* self, int mid);

  Settings settings_;
  EventLog& log_;
  std::string statusTopic_;
  std::string homeAssistantStatus_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  WakeSocket wake_;
  std::list<Pending> incoming_;  // from Publish(), in order
  // The retained entries of incoming_, by topic: a newer state replaces the
  // queued one in its place. The other entries wait there while the broker
  // is away.
  std::unordered_map<std::string, std::list<Pending>::iterator> queuedStates_;
  size_t queuedMessages_ = 0;  // not retained
  size_t droppedFull_ = 0;
  bool fresh_ = false;  // queued since the last Drain()
  bool stopping_ = false;
  bool connected_ = false;
  std::vector<std::string> owned_;
  bool settled_ = false;

  // The link's thread only.
  mosquitto* client_ = nullptr;
  std::thread thread_;
  std::map<std::string, std::string> states_;  // retained, by topic
  bool attempted_ = false;
  bool connecting_ = false;
  bool justConnected_ = false;
  bool rediscover_ = false;
  std::string refusal_;
  std::chrono::milliseconds retry_{0};
  std::chrono::steady_clock::time_point connectedAt_{};
  std::chrono::steady_clock::time_point nextAttempt_{};
  std::set<std::string> found_;  // retained topics the broker holds under owned_
  int offlineMid_ = -1;
  bool offlineAcked_ = false;
};

}  // namespace telo::lineserver::mqtt
