// The line server publishing to MQTT:
//   mqtt_bench <lineserver> [calls]
//
// Plays a device itself on a pseudo-terminal, starts Debian's mosquitto on
// a free loopback port and the line server on the device with --mqtt, and
// measures:
//
// 1. Device frame to MQTT event: for each call (200 unless given), the time
//    from the write of its caller-ID and ring frames to the moment a
//    subscriber (libmosquitto, its own thread) has the call's "incoming"
//    event; median, 90th percentile and worst.
// 2. NCID fan-out beside a broker that stops reading: the time from a
//    caller-ID frame to an NCID client's CID line, first with the broker
//    running, then with it stopped (SIGSTOP: its connection open, nothing
//    read) while the calls' messages pile up in the server. The two medians
//    should be the same within noise.

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "bench/line_server_process.h"

namespace {

using namespace bench;
using std::chrono::duration;

uint16_t FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), size);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
  close(s);
  return ntohs(a.sin_port);
}

int Connect(uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

class Broker {
 public:
  Broker() : port_(FreePort()), dir_(fs::temp_directory_path() / ("mqtt-bench." + std::to_string(getpid()))) {
    fs::create_directories(dir_);
    // As whoever runs the benchmark (root's broker would drop to a user of its own).
    const passwd* me = getpwuid(getuid());
    std::ofstream(dir_ / "mosquitto.conf") << "user " << (me ? me->pw_name : "root") << "\nallow_anonymous true\n"
                                           << "persistence false\nlog_dest none\nlistener " << port_ << " 127.0.0.1\n";
    std::string program = "/usr/sbin/mosquitto", c = "-c", conf = (dir_ / "mosquitto.conf").string();
    char* argv[] = {program.data(), c.data(), conf.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) Die("cannot start mosquitto");
    Running().push_back(pid_);
    for (int i = 0; i < 200; ++i) {
      const int s = Connect(port_);
      if (s >= 0) {
        close(s);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Die("mosquitto did not start");
  }
  ~Broker() {
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::erase(Running(), pid_);
    fs::remove_all(dir_);
  }
  uint16_t port() const { return port_; }
  void Signal(int signal) { kill(pid_, signal); }

 private:
  uint16_t port_;
  fs::path dir_;
  pid_t pid_ = -1;
};

// Keeps the arrival time of each call's "incoming" event, by number.
class Subscriber {
 public:
  explicit Subscriber(uint16_t port) {
    mosquitto_lib_init();
    client_ = mosquitto_new("bench-subscriber", true, this);
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
      const std::string payload(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen));
      if (payload.find("\"event_type\":\"incoming\"") == std::string::npos) return;
      const size_t at = payload.find("\"number\":\"");
      if (at == std::string::npos) return;
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard lock(s->mutex_);
      s->heard_.emplace_back(payload.substr(at + 10, payload.find('"', at + 10) - at - 10), Clock::now());
    });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
      static_cast<Subscriber*>(self)->subscribed_ = true;
    });
    mosquitto_connect_callback_set(client_, [](mosquitto* m, void*, int rc) {
      if (rc == 0) mosquitto_subscribe(m, nullptr, "bench/line/1/event", 1);
    });
    if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) Die("the subscriber cannot connect");
    mosquitto_loop_start(client_);
    for (int i = 0; i < 500 && !subscribed_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!subscribed_) Die("the subscriber did not subscribe");
  }
  ~Subscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
  }
  std::optional<Clock::time_point> When(const std::string& number) {
    std::lock_guard lock(mutex_);
    for (const auto& [n, at] : heard_)
      if (n == number) return at;
    return std::nullopt;
  }

 private:
  mosquitto* client_ = nullptr;
  std::atomic<bool> subscribed_{false};
  std::mutex mutex_;
  std::vector<std::pair<std::string, Clock::time_point>> heard_;
};

// An NCID client that reads everything; Wait gives when a line holding
// `text` came.
class NcidClient {
 public:
  explicit NcidClient(uint16_t port) : socket_(Connect(port)) {
    if (socket_ < 0) Die("the NCID client cannot connect");
  }
  ~NcidClient() { close(socket_); }
  Clock::time_point Wait(const std::string& text) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      const size_t found = buffer_.find(text);
      if (found != std::string::npos) {
        buffer_.erase(0, found + text.size());
        return Clock::now();
      }
      pollfd p{socket_, POLLIN, 0};
      poll(&p, 1, 100);
      char chunk[4096];
      const ssize_t n = recv(socket_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) buffer_.append(chunk, static_cast<size_t>(n));
    }
    Die("no NCID line with " + text);
  }

 private:
  int socket_;
  std::string buffer_;
};

void Print(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-48s median %7.3f ms   p90 %7.3f ms   worst %7.3f ms   (%zu calls)\n", what, ms[ms.size() / 2],
              ms[ms.size() * 9 / 10], ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Die("usage: mqtt_bench <lineserver> [calls]");
  const int calls = argc > 2 ? std::atoi(argv[2]) : 200;
  Broker broker;
  Subscriber subscriber(broker.port());
  Device device;
  device.NonBlocking();
  LineServer server(argv[1], device,
                    {"--no-relay", "--no-http", "--mqtt",
                     "mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/bench", "--mqtt-id", "bench"});
  const uint16_t ncid = server.Port("listening");
  // Each call: caller ID and ring, then the ring stop that ends it (missed).
  int serial = 0;
  auto call = [&](auto&& waitForIt) {
    const std::string number = "09" + std::to_string(10000000 + ++serial);
    const auto sent = Clock::now();
    device.Send("SS11" + number + "XSS121X");
    const Clock::time_point at = waitForIt(number);
    device.Send("SS13X");
    device.Answer(std::chrono::milliseconds(5));
    return at - sent;
  };

  std::vector<double> toMqtt;
  for (int i = 0; i < calls; ++i)
    toMqtt.push_back(Ms(call([&](const std::string& number) {
      const auto end = Clock::now() + std::chrono::seconds(10);
      for (;;) {
        if (const auto at = subscriber.When(number)) return *at;
        if (Clock::now() > end) Die("no MQTT event for " + number + ": " + ReadFile(server.log()));
        std::this_thread::yield();
      }
    })));
  Print("device frame -> MQTT incoming event", toMqtt);

  NcidClient client(ncid);
  client.Wait("300 ");
  std::vector<double> running, stopped;
  auto ncidCall = [&](const std::string& number) { return client.Wait("*NMBR*" + number + "*"); };
  for (int i = 0; i < calls; ++i) running.push_back(Ms(call(ncidCall)));
  broker.Signal(SIGSTOP);
  for (int i = 0; i < calls; ++i) stopped.push_back(Ms(call(ncidCall)));
  broker.Signal(SIGCONT);
  Print("device frame -> NCID CID line, broker running", running);
  Print("device frame -> NCID CID line, broker stopped", stopped);
  return 0;
}
