// `lineserver set-password` as the administrator runs it: on a terminal (a
// pseudo-terminal here) the password is asked twice and never echoed; from
// a pipe its first line is taken; either way only its hash reaches the file.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "access/password.h"

namespace telo::access {
namespace {

namespace fs = std::filesystem;

class SetPassword : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("set-password-test." + std::to_string(getpid()) + "." +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string History() const { return (dir_ / "calls.db").string(); }
  fs::path File() const { return dir_ / "http-password"; }

  // Runs it with `input` on a pipe; its exit code and its output.
  std::pair<int, std::string> FromPipe(const std::string& input) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(in[1]);
      close(out[0]);
      execl(TELO_LINESERVER, TELO_LINESERVER, "set-password", "--history", History().c_str(), nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
  }

  fs::path dir_;
};

// A child on a pseudo-terminal, and what it writes there.
class Terminal {
 public:
  explicit Terminal(const std::string& history) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      execl(TELO_LINESERVER, TELO_LINESERVER, "set-password", "--history", history.c_str(), nullptr);
      _exit(127);
    }
  }
  ~Terminal() {
    close(master_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Reads until `text` has been written (true) or the child ends or ten
  // seconds pass (false).
  bool WaitFor(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      seen_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  void Type(const std::string& line) { ASSERT_EQ(write(master_, line.data(), line.size()), (ssize_t)line.size()); }
  int Exit() {
    WaitFor("\x04never");  // drains what is left until it closes
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& seen() const { return seen_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string seen_;
};

TEST_F(SetPassword, FromAPipeTheFirstLineBecomesTheHashOnly) {
  const auto [code, output] = FromPipe("piped secret\nsecond line\n");
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(output.find("piped secret"), std::string::npos) << output;
  const auto hash = LoadPasswordHash(File());
  ASSERT_TRUE(hash);
  EXPECT_TRUE(PasswordMatches(*hash, "piped secret"));
  struct stat st {};
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SetPassword, AnEmptyPasswordChangesNothing) {
  ASSERT_EQ(FromPipe("first\n").first, 0);
  const auto before = LoadPasswordHash(File());
  for (const char* input : {"", "\n", "with\ttab\n"}) {
    const auto [code, output] = FromPipe(input);
    EXPECT_EQ(code, 2) << output;
    EXPECT_EQ(LoadPasswordHash(File()), before);
  }
}

TEST_F(SetPassword, OnATerminalItIsAskedTwiceWithoutEcho) {
  {
    Terminal tty(History());
    ASSERT_TRUE(tty.WaitFor("New password")) << tty.seen();
    tty.Type("typed secret\n");
    ASSERT_TRUE(tty.WaitFor("again")) << tty.seen();
    tty.Type("typed secret\n");
    EXPECT_EQ(tty.Exit(), 0) << tty.seen();
    EXPECT_EQ(tty.seen().find("typed secret"), std::string::npos) << tty.seen();
  }
  const auto hash = LoadPasswordHash(File());
  ASSERT_TRUE(hash);
  EXPECT_TRUE(PasswordMatches(*hash, "typed secret"));

  // Two that differ change nothing.
  Terminal tty(History());
  ASSERT_TRUE(tty.WaitFor("New password")) << tty.seen();
  tty.Type("one thing\n");
  ASSERT_TRUE(tty.WaitFor("again")) << tty.seen();
  tty.Type("another\n");
  EXPECT_EQ(tty.Exit(), 2) << tty.seen();
  EXPECT_EQ(LoadPasswordHash(File()), hash);
}

}  // namespace
}  // namespace telo::access
