#include "mqtt/mqtt_link.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/select.h>
#endif

namespace telo::lineserver::mqtt {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::once_flag libraryStarted;

#ifdef _WIN32
void Watch(fd_set& set, int s) { FD_SET(static_cast<SOCKET>(s), &set); }
bool Marked(fd_set& set, int s) { return FD_ISSET(static_cast<SOCKET>(s), &set) != 0; }
#else
void Watch(fd_set& set, int s) { FD_SET(s, &set); }
bool Marked(fd_set& set, int s) { return FD_ISSET(s, &set); }
#endif

// libmosquitto's reason, with the system's for an error it leaves in errno.
std::string Why(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}

}  // namespace

MqttLink::MqttLink(Settings settings, EventLog& log)
    : settings_(std::move(settings)),
      log_(log),
      statusTopic_(settings_.config.prefix + "/status"),
      homeAssistantStatus_(settings_.config.discoveryPrefix.empty() ? ""
                                                                    : settings_.config.discoveryPrefix + "/status") {
  std::call_once(libraryStarted, [] { mosquitto_lib_init(); });
}

MqttLink::~MqttLink() {
  Stop();
  if (client_ != nullptr) mosquitto_destroy(client_);
}

void MqttLink::Start() {
  const MqttConfig& c = settings_.config;
  client_ = mosquitto_new(c.ClientId().c_str(), true, this);
  if (client_ == nullptr) throw std::runtime_error("mqtt: cannot make the client");
  mosquitto_connect_callback_set(client_, ConnectHook);
  mosquitto_disconnect_callback_set(client_, DisconnectHook);
  mosquitto_message_callback_set(client_, MessageHook);
  mosquitto_publish_callback_set(client_, PublishHook);
  int rc = MOSQ_ERR_SUCCESS;
  if (!c.user.empty())
    rc = mosquitto_username_pw_set(client_, c.user.c_str(), c.password ? c.password->c_str() : nullptr);
  if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error("mqtt: the login cannot be set: " + Why(rc));
  if (c.tls) {
    // Without a CA file, the system's certificates.
    if (c.caFile.empty()) mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    rc = mosquitto_tls_set(client_, c.caFile.empty() ? nullptr : c.caFile.c_str(), nullptr,
                           c.certFile.empty() ? nullptr : c.certFile.c_str(),
                           c.keyFile.empty() ? nullptr : c.keyFile.c_str(), nullptr);
    if (rc == MOSQ_ERR_NOT_SUPPORTED) throw std::runtime_error("mqtt: this build has no TLS (mqtts://)");
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error("mqtt: the TLS files cannot be used: " + Why(rc));
  }
  rc = mosquitto_will_set(client_, statusTopic_.c_str(), 7, "offline", 1, true);
  if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error("mqtt: the will cannot be set: " + Why(rc));
  thread_ = std::thread([this] { Run(); });
}

void MqttLink::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
}

void MqttLink::Publish(Message message) {
  {
    std::lock_guard lock(mutex_);
    if (message.retain) {
      auto queued = queuedStates_.find(message.topic);
      if (queued != queuedStates_.end()) {
        queued->second->message = std::move(message);
        fresh_ = true;
        return;
      }
      const std::string topic = message.topic;
      incoming_.push_back({std::move(message), Clock::now()});
      queuedStates_[topic] = std::prev(incoming_.end());
    } else {
      if (queuedMessages_ >= settings_.queueLimit) {
        // The oldest waiting message makes room: the newest calls matter most.
        for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
          if (it->message.retain) continue;
          incoming_.erase(it);
          --queuedMessages_;
          ++droppedFull_;
          break;
        }
      }
      incoming_.push_back({std::move(message), Clock::now()});
      ++queuedMessages_;
    }
    fresh_ = true;
  }
  Wake();
}

void MqttLink::Own(std::vector<std::string> filters) {
  std::lock_guard lock(mutex_);
  owned_ = std::move(filters);
}

void MqttLink::Settled() {
  {
    std::lock_guard lock(mutex_);
    settled_ = true;
  }
  Wake();
}

bool MqttLink::Connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

void MqttLink::Wake() {
  wake_.Wake();
  changed_.notify_all();
}

void MqttLink::Run() {
  log_.Write("mqtt: publishing to " + settings_.config.Endpoint() + " under " + settings_.config.prefix);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    if (!connecting_ && Clock::now() >= nextAttempt_) Attempt();
    Drain();
    Service(milliseconds(1000));
    if (justConnected_) OnConnected();
    if (rediscover_) {
      rediscover_ = false;
      const std::string& prefix = settings_.config.discoveryPrefix;
      for (const auto& [topic, payload] : states_)
        if (topic.starts_with(prefix + "/")) Send({topic, payload, 1, true});
    }
    Sweep();
  }
  FinishStop();
}

void MqttLink::Attempt() {
  const MqttConfig& c = settings_.config;
  const int rc = attempted_ ? mosquitto_reconnect_async(client_)
                            : mosquitto_connect_async(client_, c.host.c_str(), c.port, settings_.keepAliveSeconds);
  attempted_ = true;
  connecting_ = true;
  refusal_.clear();
  if (rc != MOSQ_ERR_SUCCESS) OnLost("cannot connect: " + Why(rc));
}

// Waits at most `limit` for the broker's socket or a wake, and lets the
// library read, write and keep the connection alive.
void MqttLink::Service(milliseconds limit) {
  const int sock = mosquitto_socket(client_);
  if (!connecting_ || sock < 0) {
    const auto until = std::min(Clock::now() + limit, nextAttempt_);
    std::unique_lock lock(mutex_);
    // The wake byte also comes when publishing: Drain() runs again anyway.
    changed_.wait_until(lock, until, [this] { return stopping_ || fresh_; });
    wake_.Drain();
    return;
  }
  fd_set readable, writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  Watch(readable, sock);
  Watch(readable, wake_.readable());
  if (mosquitto_want_write(client_)) Watch(writable, sock);
  timeval wait{};
  wait.tv_sec = static_cast<long>(limit.count() / 1000);
  wait.tv_usec = static_cast<long>((limit.count() % 1000) * 1000);
  const int most = std::max(sock, wake_.readable());
  const int ready = select(most + 1, &readable, &writable, nullptr, &wait);
  if (ready > 0 && Marked(readable, wake_.readable())) wake_.Drain();
  if (ready > 0 && Marked(readable, sock)) mosquitto_loop_read(client_, 16);
  if (connecting_ && mosquitto_socket(client_) >= 0 && mosquitto_want_write(client_)) mosquitto_loop_write(client_, 16);
  if (connecting_ && mosquitto_socket(client_) >= 0) mosquitto_loop_misc(client_);
  // A failed read or write closes the socket and calls DisconnectHook; a
  // connection that never came up may close without it.
  if (connecting_ && mosquitto_socket(client_) < 0) OnLost(refusal_.empty() ? "the connection closed" : refusal_);
}

// Takes what Publish() queued: states into the kept set and, while
// connected, everything to the broker. While the broker is away the other
// messages stay queued (Publish() bounds them), and once it is back those
// older than the age limit are dropped.
void MqttLink::Drain() {
  const bool up = Connected();
  std::list<Pending> taken;
  size_t full = 0;
  {
    std::lock_guard lock(mutex_);
    fresh_ = false;
    std::swap(full, droppedFull_);
    if (up) {
      taken.swap(incoming_);
      queuedMessages_ = 0;
    } else {
      for (auto it = incoming_.begin(); it != incoming_.end();) {
        auto next = std::next(it);
        if (it->message.retain) taken.splice(taken.end(), incoming_, it);
        it = next;
      }
    }
    queuedStates_.clear();
  }
  if (full > 0) log_.Write("mqtt: queue full, dropped the oldest " + std::to_string(full) + " messages");
  const auto oldest = Clock::now() - settings_.maxAge;
  size_t old = 0;
  for (Pending& p : taken) {
    Message& m = p.message;
    if (!m.retain) {
      // Only what waited for the broker ages: once connected, a message goes.
      if (p.at < connectedAt_ && p.at < oldest) {
        ++old;
      } else {
        Send(m);
      }
      continue;
    }
    auto kept = states_.find(m.topic);
    // A state the broker already holds is not sent again.
    if (up && kept != states_.end() && kept->second == m.payload) continue;
    if (m.payload.empty() && kept == states_.end() && !up) continue;
    if (up) {
      Send(m);
      if (m.payload.empty()) {
        states_.erase(m.topic);
        continue;
      }
    }
    // An empty state waits here to be removed from the broker when it is back.
    states_[m.topic] = std::move(m.payload);
  }
  if (old > 0)
    log_.Write("mqtt: dropped " + std::to_string(old) + " messages queued more than " +
               std::to_string(settings_.maxAge.count()) + " s ago while the broker was away");
}

void MqttLink::Send(const Message& m) {
  const int rc = mosquitto_publish(client_, nullptr, m.topic.c_str(), static_cast<int>(m.payload.size()),
                                   m.payload.data(), m.qos, m.retain);
  if (rc != MOSQ_ERR_SUCCESS)
    log_.WriteRepeatable("mqtt publish", "mqtt: cannot publish to " + m.topic + ": " + Why(rc));
}

void MqttLink::OnConnected() {
  justConnected_ = false;
  retry_ = milliseconds(0);
  connectedAt_ = Clock::now();
  {
    std::lock_guard lock(mutex_);
    connected_ = true;
  }
  log_.Write("mqtt: connected to " + settings_.config.Endpoint());
  Send({statusTopic_, "online", 1, true});
  if (!homeAssistantStatus_.empty()) mosquitto_subscribe(client_, nullptr, homeAssistantStatus_.c_str(), 1);
  std::vector<std::string> owned;
  {
    std::lock_guard lock(mutex_);
    owned = owned_;
  }
  for (const std::string& filter : owned) mosquitto_subscribe(client_, nullptr, filter.c_str(), 1);
  // Discovery before the states it describes.
  const std::string discovery = settings_.config.discoveryPrefix + "/";
  for (bool first : {true, false}) {
    for (auto it = states_.begin(); it != states_.end();) {
      const bool isDiscovery = !settings_.config.discoveryPrefix.empty() && it->first.starts_with(discovery);
      if (isDiscovery != first) {
        ++it;
        continue;
      }
      Send({it->first, it->second, 1, true});
      it = it->second.empty() ? states_.erase(it) : std::next(it);
    }
  }
  Drain();
}

void MqttLink::OnLost(const std::string& why) {
  if (!connecting_) return;
  connecting_ = false;
  bool was = false;
  {
    std::lock_guard lock(mutex_);
    std::swap(was, connected_);
  }
  found_.clear();
  retry_ = retry_.count() == 0 ? settings_.firstRetry : std::min(retry_ * 2, settings_.maxRetry);
  nextAttempt_ = Clock::now() + retry_;
  log_.Write(std::string("mqtt: ") + (was ? "lost the connection to " : "cannot connect to ") +
             settings_.config.Endpoint() + ": " + why + "; trying again in " + std::to_string(retry_.count()) + " ms");
}

void MqttLink::Sweep() {
  {
    std::lock_guard lock(mutex_);
    if (!settled_ || !connected_) return;
  }
  // What was published before Settled() is this run's own.
  Drain();
  size_t removed = 0;
  for (const std::string& topic : found_) {
    if (states_.count(topic) != 0) continue;
    Send({topic, "", 1, true});
    ++removed;
  }
  found_.clear();
  if (removed > 0)
    log_.Write("mqtt: removed " + std::to_string(removed) + " retained topics this server no longer has");
}

void MqttLink::FinishStop() {
  if (!Connected()) {
    std::lock_guard lock(mutex_);
    if (queuedMessages_ > 0) log_.Write("mqtt: stopped with " + std::to_string(queuedMessages_) + " messages not sent");
    return;
  }
  Drain();
  mosquitto_publish(client_, &offlineMid_, statusTopic_.c_str(), 7, "offline", 1, true);
  const auto deadline = Clock::now() + milliseconds(3000);
  while (!offlineAcked_ && connecting_ && Clock::now() < deadline) Service(milliseconds(100));
  mosquitto_disconnect(client_);
  if (mosquitto_socket(client_) >= 0) mosquitto_loop_write(client_, 1);
  log_.Write("mqtt: disconnected");
}

void MqttLink::ConnectHook(mosquitto*, void* self, int rc) {
  auto* link = static_cast<MqttLink*>(self);
  if (rc == 0) {
    link->justConnected_ = true;
  } else {
    link->refusal_ = std::string("the broker refused: ") + mosquitto_connack_string(rc);
  }
}

void MqttLink::DisconnectHook(mosquitto*, void* self, int rc) {
  auto* link = static_cast<MqttLink*>(self);
  if (rc == 0) return;  // our own clean disconnect
  link->OnLost(link->refusal_.empty() ? Why(rc) : link->refusal_);
}

void MqttLink::MessageHook(mosquitto*, void* self, const mosquitto_message* message) {
  auto* link = static_cast<MqttLink*>(self);
  const std::string topic = message->topic;
  const std::string payload(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
  if (topic == link->homeAssistantStatus_) {
    if (payload == "online") link->rediscover_ = true;
    return;
  }
  if (message->retain && !payload.empty()) link->found_.insert(topic);
}

void MqttLink::PublishHook(mosquitto*, void* self, int mid) {
  auto* link = static_cast<MqttLink*>(self);
  if (mid == link->offlineMid_) link->offlineAcked_ = true;
}

}  // namespace telo::lineserver::mqtt
