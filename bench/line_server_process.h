#pragma once

// What the line server's benchmarks share: a device the benchmark plays
// itself on a pseudo-terminal, and the server started on it.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "bench/bench_clock.h"
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

// The servers started and not yet stopped: a benchmark that gives up stops
// them too, rather than leave them running.
inline std::vector<pid_t>& Running() {
  static std::vector<pid_t> pids;
  return pids;
}

[[noreturn]] inline void Die(const std::string& why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  for (const pid_t pid : Running()) kill(pid, SIGTERM);
  std::exit(1);
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// More descriptors than the usual soft limit: one per client.
inline void RaiseFileLimit() {
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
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

// The line server on `device`, in a folder of its own, stopped when this
// goes.
class LineServer {
 public:
  LineServer(const std::string& program, Device& device, std::vector<std::string> more) : dir_(Folder()) {
    fs::create_directories(dir_);
    // Its history in that folder too, as a server keeps one: the figures
    // include storing the calls.
    // HTTP on a port of the system's choice too, so that no benchmark
    // needs the default's port free.
    std::vector<std::string> args = {program,    "--listen",    "127.0.0.1:0",
                                     "--device", device.path(), "--log",
                                     log(),      "--history",   (dir_ / "calls.db").string(),
                                     "--http",   "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
      Die("cannot start " + program);
    Running().push_back(pid_);
    // Start-up: answer until the server says it found the device.
    const auto found = [this] { return ReadFile(log()).find("found device 1") != std::string::npos; };
    for (int i = 0; i < 100 && !found(); ++i) device.Answer(std::chrono::milliseconds(50));
    if (!found()) Die("the server did not start: " + ReadFile(log()));
  }
  ~LineServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::erase(Running(), pid_);
    fs::remove_all(dir_);
  }
  // Where the server keeps its files, its history in it as calls.db: a
  // benchmark may fill that before the server starts.
  static fs::path Folder() { return fs::temp_directory_path() / ("lineserver-bench." + std::to_string(getpid())); }
  pid_t pid() const { return pid_; }
  std::string log() const { return (dir_ / "lineserver.log").string(); }
  // The port of the log line "<time> <what> on 127.0.0.1:<port>", such as
  // "listening" (NCID) or "relay listening".
  uint16_t Port(const std::string& what) const {
    std::smatch match;
    const std::string text = ReadFile(log());
    if (!std::regex_search(text, match, std::regex("[0-9] " + what + " on 127\\.0\\.0\\.1:([0-9]+)")))
      Die("the log names no port for " + what + ": " + text);
    return static_cast<uint16_t>(std::stoi(match[1]));
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

}  // namespace bench
