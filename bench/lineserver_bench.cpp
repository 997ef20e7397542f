// The line server under many clients: lineserver_bench <lineserver> [clients]
//
// Plays a device itself on a pseudo-terminal (it answers the start-up's
// questions), starts the line server on it, connects the clients (500 by
// default) and then sends caller-ID frames one at a time: for each, the time
// from the frame's write to the moment the last client has read its CID
// line. Prints the median and the worst, and the server's memory per idle
// client (the growth of its resident set from no client to all of them).

#include <asio.hpp>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "lineserver_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// The device: answers identity, user code and firmware requests as a
// four-line monitor would, and sends what the benchmark asks.
class Device {
 public:
  Device() {
    int slave = -1;
    char name[256];
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) Die("openpty failed");
    path_ = name;
    close(slave);  // the server opens it by name
  }
  ~Device() { close(master_); }
  const std::string& path() const { return path_; }

  // Answers what the server asks until `until` has passed.
  void Answer(Clock::duration until) {
    const auto end = Clock::now() + until;
    std::string heard;
    while (Clock::now() < end) {
      char buffer[256];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      heard.append(buffer, static_cast<size_t>(n));
      for (size_t x; (x = heard.find('X')) != std::string::npos; heard.erase(0, x + 1)) {
        const std::string request = heard.substr(0, x + 1);
        if (request.ends_with("TT00X")) Send("SS4FBENCH-1X");
        if (request.ends_with("TT01X")) Send("SS001.00X");
        if (request.ends_with("TT02X")) Send("SS0E                X");
      }
    }
  }
  void Send(const std::string& frame) {
    if (write(master_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) Die("device write failed");
  }
  void NonBlocking() { fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK); }

 private:
  int master_ = -1;
  std::string path_;
};

struct Client {
  explicit Client(asio::io_context& io) : socket(io) {}
  asio::ip::tcp::socket socket;
  std::string buffer;
  size_t cidLines = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Die("usage: lineserver_bench <lineserver> [clients]");
  const std::string program = argv[1];
  const size_t clientCount = argc > 2 ? std::stoul(argv[2]) : 500;
  const int rounds = 50;
  // The clients' descriptors: more than the usual soft limit.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  const fs::path dir = fs::temp_directory_path() / ("lineserver-bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path log = dir / "lineserver.log";

  Device device;
  device.NonBlocking();
  std::vector<std::string> args = {program,       "--listen", "127.0.0.1:0", "--device",
                                   device.path(), "--log",    log.string()};
  std::vector<char*> argvServer;
  for (std::string& a : args) argvServer.push_back(a.data());
  argvServer.push_back(nullptr);
  pid_t server = -1;
  if (posix_spawn(&server, program.c_str(), nullptr, nullptr, argvServer.data(), environ) != 0)
    Die("cannot start " + program);

  // Start-up: answer until the server says it found the device.
  uint16_t port = 0;
  for (int i = 0; i < 100 && port == 0; ++i) {
    device.Answer(std::chrono::milliseconds(50));
    const std::string text = ReadFile(log);
    std::smatch match;
    if (text.find("found device 1") != std::string::npos &&
        std::regex_search(text, match, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)")))
      port = static_cast<uint16_t>(std::stoi(match[1]));
  }
  if (port == 0) Die("the server did not start: " + ReadFile(log));
  const long before = ResidentKiB(server);

  asio::io_context io;
  std::vector<std::unique_ptr<Client>> clients;
  size_t greeted = 0;
  size_t cidLines = 0;  // over all clients
  Clock::time_point lastCid;
  std::function<void(Client&)> read = [&](Client& c) {
    asio::async_read_until(c.socket, asio::dynamic_buffer(c.buffer), '\n', [&, cp = &c](std::error_code ec, size_t n) {
      if (ec) Die("a client lost its connection: " + ec.message());
      const std::string line = cp->buffer.substr(0, n);
      cp->buffer.erase(0, n);
      if (line.starts_with("300 ")) ++greeted;
      if (line.starts_with("CID: ")) {
        ++cp->cidLines;
        ++cidLines;
        lastCid = Clock::now();
      }
      read(*cp);
    });
  };
  for (size_t i = 0; i < clientCount; ++i) {
    clients.push_back(std::make_unique<Client>(io));
    clients.back()->socket.connect({asio::ip::make_address("127.0.0.1"), port});
    read(*clients.back());
  }
  const auto greetEnd = Clock::now() + std::chrono::seconds(30);
  while (greeted < clientCount && Clock::now() < greetEnd) io.run_for(std::chrono::milliseconds(10));
  if (greeted < clientCount) Die("only " + std::to_string(greeted) + " clients were greeted");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long after = ResidentKiB(server);

  std::vector<double> latencies;
  for (int r = 1; r <= rounds; ++r) {
    // A new call each round: caller ID, then the ring stop that ends it.
    const auto sent = Clock::now();
    device.Send("SS11" + std::to_string(912000000 + r) + "X");
    while (cidLines < clientCount * static_cast<size_t>(r)) {
      io.run_one_for(std::chrono::seconds(5));
      if (Clock::now() - sent > std::chrono::seconds(5))
        Die("round " + std::to_string(r) + " did not reach every client");
    }
    const auto last = lastCid;
    latencies.push_back(std::chrono::duration<double, std::milli>(last - sent).count());
    device.Send("SS13X");
    io.run_for(std::chrono::milliseconds(50));
  }

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  fs::remove_all(dir);

  std::sort(latencies.begin(), latencies.end());
  std::printf("clients                          %zu\n", clientCount);
  std::printf("frame to CID line at last client  median %.2f ms, worst %.2f ms (%d calls)\n",
              latencies[latencies.size() / 2], latencies.back(), rounds);
  std::printf("server memory per idle client     %.1f KiB (resident %ld KiB with none, %ld KiB with all)\n",
              static_cast<double>(after - before) / static_cast<double>(clientCount), before, after);
  return 0;
}
