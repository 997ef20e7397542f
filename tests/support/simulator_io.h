#pragma once

// A Windows program under wine and the device simulator beside it: what the
// simulator did is read from its log, and what it should do next is written
// to its standard input, a FIFO the driver script made. Both are named by the
// driver in the environment (TELO_SIM_LOG, TELO_SIM_INPUT) as Windows paths.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace telo::testing {

// Waits for `done` without handling a single message of this thread, so
// that what the control's readers post stays queued meanwhile.
inline bool WaitWithoutPumping(const std::function<bool()>& done, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The simulator's log, read as it grows. Lines are numbered from 0 in the
// order written; a test marks where it is (size()) before it asks the
// simulator for something, and looks for the answer after that mark, so
// that an earlier cycle's line is never taken for this one's.
class SimulatorLog {
 public:
  SimulatorLog() {
    const char* path = std::getenv("TELO_SIM_LOG");
    if (path != nullptr) path_ = path;
  }
  bool named() const { return !path_.empty(); }

  size_t size() {
    Refresh();
    return lines_.size();
  }
  // The first line equal to `line` at or after `from`, or npos.
  size_t Find(const std::string& line, size_t from = 0) {
    Refresh();
    for (size_t i = from; i < lines_.size(); ++i)
      if (lines_[i] == line) return i;
    return std::string::npos;
  }
  bool Has(const std::string& line, size_t from = 0) { return Find(line, from) != std::string::npos; }
  // Whether `wanted` were logged in this order, the first at or after `from`.
  bool HasInOrder(std::initializer_list<std::string> wanted, size_t from = 0) {
    size_t at = from;
    for (const std::string& line : wanted) {
      at = Find(line, at);
      if (at == std::string::npos) return false;
      ++at;
    }
    return true;
  }
  // The first line at or after `from` that starts with `prefix`, or npos.
  size_t FindStarting(const std::string& prefix, size_t from = 0) {
    Refresh();
    for (size_t i = from; i < lines_.size(); ++i)
      if (lines_[i].compare(0, prefix.size(), prefix) == 0) return i;
    return std::string::npos;
  }
  // Every complete line so far.
  const std::vector<std::string>& Lines() {
    Refresh();
    return lines_;
  }
  // Lines from `from` on, for a failure's message.
  std::string Since(size_t from) {
    Refresh();
    std::string text;
    for (size_t i = from; i < lines_.size(); ++i) text += "  " + lines_[i] + "\n";
    return text;
  }

 private:
  // Takes the complete lines written since the last look; a line still
  // being written waits for its end.
  void Refresh() {
    if (path_.empty()) return;
    FILE* file = std::fopen(path_.c_str(), "rb");
    if (file == nullptr) return;
    if (std::fseek(file, static_cast<long>(offset_), SEEK_SET) == 0) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) partial_.append(buffer, n);
    }
    std::fclose(file);
    size_t start = 0, end;
    while ((end = partial_.find('\n', start)) != std::string::npos) {
      lines_.push_back(partial_.substr(start, end - start));
      offset_ += end - start + 1;
      start = end + 1;
    }
    partial_.clear();
  }

  std::string path_;
  size_t offset_ = 0;
  std::string partial_;
  std::vector<std::string> lines_;
};

// The simulator's standard input: one command a line, as typed at its
// prompt ("unplug 1", "1.2 ring 1"). The driver holds the FIFO open for
// writing too, so the simulator does not take this program's end for the
// end of its input.
class SimulatorInput {
 public:
  SimulatorInput() {
    const char* path = std::getenv("TELO_SIM_INPUT");
    if (path != nullptr) file_ = std::fopen(path, "wb");
  }
  ~SimulatorInput() {
    if (file_ != nullptr) std::fclose(file_);
  }
  SimulatorInput(const SimulatorInput&) = delete;
  SimulatorInput& operator=(const SimulatorInput&) = delete;

  bool open() const { return file_ != nullptr; }
  bool Send(const std::string& command) { return Send({command}); }
  // Each command a line, flushed together.
  bool Send(std::initializer_list<std::string> commands) {
    if (file_ == nullptr) return false;
    for (const std::string& command : commands) {
      const std::string line = command + "\n";
      if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) return false;
    }
    return std::fflush(file_) == 0;
  }

 private:
  FILE* file_ = nullptr;
};

}  // namespace telo::testing
