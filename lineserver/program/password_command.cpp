#include "program/password_command.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "access/password.h"
#include "program/history_host.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace telo::lineserver {
namespace {

// Turns the terminal's echo off while it lives, and on again (also when
// the user breaks off with Ctrl-C).
class NoEcho {
 public:
#ifdef _WIN32
  NoEcho() : input_(GetStdHandle(STD_INPUT_HANDLE)) {
    if (GetConsoleMode(input_, &mode_)) on_ = SetConsoleMode(input_, mode_ & ~ENABLE_ECHO_INPUT);
  }
  ~NoEcho() {
    if (on_) SetConsoleMode(input_, mode_);
  }

 private:
  HANDLE input_;
  DWORD mode_ = 0;
  bool on_ = false;
#else
  NoEcho() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    std::signal(SIGINT, Restore);
    std::signal(SIGTERM, Restore);
    on_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho() {
    if (on_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
  }

 private:
  static void Restore(int signal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  static inline termios saved_{};
  bool on_ = false;
#endif
};

bool InputIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdin)) != 0;
#else
  return isatty(STDIN_FILENO) != 0;
#endif
}

std::optional<std::string> Prompted(const char* prompt) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  NoEcho quiet;
  return ReadSecretLine(std::cin);
}

// The password the user gives; none (with the reason told) when not given.
std::optional<std::string> AskPassword() {
  if (!InputIsTerminal()) {
    auto line = ReadSecretLine(std::cin);
    if (!line) std::fprintf(stderr, "set-password: no password on standard input\n");
    return line;
  }
  auto first = Prompted("New password for changes over HTTP: ");
  if (!first) return std::nullopt;
  auto again = Prompted("The same again: ");
  const bool same = again && *again == *first;
  if (again) access::Wipe(*again);
  if (!same) {
    access::Wipe(*first);
    std::fprintf(stderr, "set-password: the two were not the same; nothing was changed\n");
    return std::nullopt;
  }
  return first;
}

}  // namespace

std::optional<std::string> ReadSecretLine(std::istream& in) {
  std::string line;
  if (!std::getline(in, line) && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int RunSetPassword(const Options& options) {
  std::filesystem::path path;
  try {
    path = access::PasswordPathBeside(HistoryPathOf(options));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "set-password: %s\n", e.what());
    return 2;
  }
  std::optional<std::string> password = AskPassword();
  if (!password) return 2;
  if (const auto problem = access::CheckNewPassword(*password)) {
    access::Wipe(*password);
    std::fprintf(stderr, "set-password: %s; nothing was changed\n", problem->c_str());
    return 2;
  }
  const auto name = path.u8string();
  try {
    std::string hash = access::HashPassword(*password);
    access::Wipe(*password);
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    access::SavePasswordHash(path, hash);
  } catch (const std::exception& e) {
    if (password) access::Wipe(*password);
    std::fprintf(stderr, "set-password: %s\n", e.what());
    return 1;
  }
  std::printf("password set (its hash is in %s)\n", reinterpret_cast<const char*>(name.c_str()));
  return 0;
}

}  // namespace telo::lineserver
