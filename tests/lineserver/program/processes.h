#pragma once

// Child processes for the line server's end-to-end tests: the program under
// test and the device simulator, each with its standard input on a pipe and
// its output in a file, ended and reaped by the fixture.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace telo::test {

// Polls `done` every few milliseconds until it holds or `limit` passes.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Process {
 public:
  // Starts `argv`; its standard output and error go to `outputPath`.
  Process(const std::vector<std::string>& argv, std::string outputPath) : outputPath_(std::move(outputPath)) {
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int output = open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
      // A test that dies (a failed assertion in a sanitizer build aborts)
      // takes its children with it instead of leaving them running.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(input[0], 0);
      dup2(output, 1);
      dup2(output, 2);
      execv(args[0], args.data());
      _exit(127);
    }
    close(input[0]);
    close(output);
    if (pid_ < 0) {
      close(input[1]);
      throw std::runtime_error("cannot start " + argv[0]);
    }
    input_ = input[1];
  }
  ~Process() {
    if (input_ >= 0) close(input_);
    if (!exit_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("cannot write to the process");
  }
  std::string Output() const { return ReadFile(outputPath_); }
  bool OutputHas(const std::string& text) const { return Output().find(text) != std::string::npos; }
  void Signal(int signal) { kill(pid_, signal); }
  // The exit status once it has ended within `limit`; none if it has not.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    WaitFor([this] { return Ended(); }, limit);
    return exit_;
  }
  bool Ended() {
    if (exit_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string outputPath_;
  std::optional<int> exit_;
};

}  // namespace telo::test
