#pragma once

// A real broker for the MQTT tests: Debian's mosquitto on a free loopback
// port, with a password file and a TLS listener whose certificates the
// fixture makes, and a subscriber that records what it hears.

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "processes.h"

namespace telo::test {

inline constexpr const char* kBrokerUser = "kit";
inline constexpr const char* kBrokerPassword = "s3cret-pass";

// A loopback port nothing listens on now, below the range the system hands
// out for outgoing connections (so that another test's client is unlikely
// to take it before the broker binds it).
inline uint16_t FreePort() {
  static std::mt19937 pick(static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(time(nullptr)));
  for (;;) {
    const auto port = static_cast<uint16_t>(20000 + pick() % 12000);
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (free) return port;
  }
}

inline bool Accepts(uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

class Broker {
 public:
  // `persistent`: sessions, subscriptions and retained messages outlive a
  // restart (kept in the directory at a clean stop).
  explicit Broker(std::filesystem::path dir, bool persistent = false)
      : dir_(std::move(dir)), port_(FreePort()), tlsPort_(FreePort()), certPort_(FreePort()) {
    std::filesystem::create_directories(dir_);
    const std::string d = dir_.string();
    // The password file, and a CA that signs the broker's certificate for
    // 127.0.0.1.
    const std::string script =
        "cd '" + d + "' && mosquitto_passwd -c -b passwd " + kBrokerUser + " " + kBrokerPassword +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt"
        " -days 2 -subj /CN=test-ca"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr"
        " -subj /CN=127.0.0.1"
        " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
        " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2"
        " -extfile san.ext"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout client.key -out client.csr"
        " -subj /CN=kit-client"
        " && openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out client.crt -days 2"
        " && chmod 644 server.key passwd"
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout other.key"
        " -out other-ca.crt -days 2 -subj /CN=other-ca";
    if (std::system(("(" + script + ") >'" + d + "/setup.log' 2>&1").c_str()) != 0)
      throw std::runtime_error("the broker's files could not be made: " + ReadFile(d + "/setup.log"));
    persistent_ = persistent;
    WriteConfig();
  }
  ~Broker() { Stop(); }

  // The first start takes other ports when one of its ports was taken
  // meanwhile; a restart keeps them, as its clients expect.
  void Start() {
    for (int attempt = 0;; ++attempt) {
      process_ = std::make_unique<Process>(
          std::vector<std::string>{"/usr/sbin/mosquitto", "-c", Path("mosquitto.conf")}, Path("mosquitto.out"));
      if (WaitFor([&] { return process_->Ended() || (Accepts(port_) && Accepts(tlsPort_) && Accepts(certPort_)); }) &&
          !process_->Ended()) {
        started_ = true;
        return;
      }
      const std::string output = process_->Output();
      process_.reset();
      if (started_ || attempt == 5 || output.find("Address already in use") == std::string::npos)
        throw std::runtime_error("the broker did not start: " + output + ReadFile(Path("mosquitto.log")));
      port_ = FreePort();
      tlsPort_ = FreePort();
      certPort_ = FreePort();
      WriteConfig();
    }
  }
  void Stop() {
    if (!process_) return;
    process_->Signal(SIGTERM);
    process_->Wait();
    process_.reset();
  }
  void Pause() { process_->Signal(SIGSTOP); }
  void Resume() { process_->Signal(SIGCONT); }

  uint16_t port() const { return port_; }
  uint16_t tlsPort() const { return tlsPort_; }
  uint16_t certPort() const { return certPort_; }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Url(const std::string& prefix = "test/kit") const {
    return "mqtt://" + std::string(kBrokerUser) + "@127.0.0.1:" + std::to_string(port_) + "/" + prefix;
  }

 private:
  std::filesystem::path dir_;
  void WriteConfig() {
    const std::string d = dir_.string();
    std::ofstream conf(dir_ / "mosquitto.conf");
    // Run as whoever runs the tests (root's broker would drop to a user that
    // cannot write here).
    const passwd* me = getpwuid(getuid());
    conf << "user " << (me != nullptr ? me->pw_name : "root") << "\n";
    conf << "per_listener_settings false\nallow_anonymous false\npassword_file " << d << "/passwd\n"
         << (persistent_ ? "persistence true\npersistence_location " + d + "/\n" : "persistence false\n")
         << "log_dest file " << d << "/mosquitto.log\nlog_type all\n"
         << "listener " << port_ << " 127.0.0.1\n"
         << "listener " << tlsPort_ << " 127.0.0.1\ncafile " << d << "/ca.crt\ncertfile " << d
         << "/server.crt\nkeyfile " << d
         << "/server.key\n"
         // This one wants a client certificate signed by the same CA.
         << "listener " << certPort_ << " 127.0.0.1\ncafile " << d << "/ca.crt\ncertfile " << d
         << "/server.crt\nkeyfile " << d << "/server.key\nrequire_certificate true\n";
  }

  uint16_t port_, tlsPort_, certPort_;
  bool persistent_ = false;
  bool started_ = false;
  std::unique_ptr<Process> process_;
};

struct Heard {
  std::string topic;
  std::string payload;
  bool retained = false;
  int qos = 0;
};

// A client of the broker that subscribes to `filter` and keeps every
// message, in order. The library's own thread runs it.
class Subscriber {
 public:
  // `clean`: a new session; else the broker keeps this id's subscription
  // and its messages while it is away.
  Subscriber(uint16_t port, const std::string& filter, const std::string& id = "test-subscriber", bool clean = true) {
    mosquitto_lib_init();
    client_ = mosquitto_new(id.c_str(), clean, this);
    mosquitto_username_pw_set(client_, kBrokerUser, kBrokerPassword);
    mosquitto_connect_callback_set(client_, [](mosquitto* m, void* self, int rc) {
      auto* s = static_cast<Subscriber*>(self);
      if (rc == 0) mosquitto_subscribe(m, nullptr, s->filter_.c_str(), 1);
    });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard lock(s->mutex_);
      s->subscribed_ = true;
    });
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard lock(s->mutex_);
      s->heard_.push_back(
          {m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen), m->retain, m->qos});
    });
    filter_ = filter;
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    mosquitto_connect(client_, "127.0.0.1", port, 30);
    mosquitto_loop_start(client_);
    if (!WaitFor([&] {
          std::lock_guard lock(mutex_);
          return subscribed_;
        }))
      throw std::runtime_error("the subscriber did not subscribe");
  }
  ~Subscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
  }
  std::vector<Heard> heard() const {
    std::lock_guard lock(mutex_);
    return heard_;
  }
  // What came on `topic`, in order.
  std::vector<Heard> On(const std::string& topic) const {
    std::vector<Heard> on;
    for (const Heard& h : heard())
      if (h.topic == topic) on.push_back(h);
    return on;
  }
  // The last payload on `topic`; none yet: "(nothing)".
  std::string Last(const std::string& topic) const {
    const auto on = On(topic);
    return on.empty() ? "(nothing)" : on.back().payload;
  }
  bool WaitForPayload(const std::string& topic, const std::string& payload,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return WaitFor([&] { return Last(topic) == payload; }, limit);
  }
  void Publish(const std::string& topic, const std::string& payload, bool retain = false) {
    mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
  }

 private:
  mosquitto* client_ = nullptr;
  std::string filter_;
  mutable std::mutex mutex_;
  bool subscribed_ = false;
  std::vector<Heard> heard_;
};

}  // namespace telo::test
