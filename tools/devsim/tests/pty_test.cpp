// Runs the devsim binary and talks to it through its pseudo-terminals the way
// a host program does. Every wait has a generous deadline so a broken build
// fails instead of hanging; nothing here depends on how fast devsim is.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Applies to each wait separately, so a test with several failing waits can take a multiple of
// this.
constexpr int kDeadlineMs = 10000;

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait forever", which would defeat the
// deadline.
int msLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Owns one devsim child process and the test's ends of the pipes to its stdin and stdout. Output
// is consumed strictly in order through one buffer, so a line skipped by one call is gone for the
// next.
class Devsim {
 public:
  explicit Devsim(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      // The originals must go once they are duplicated. If the child kept in[1], it would hold its
      // own stdin open for writing and never see end of input after closeStdin().
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv{const_cast<char*>(DEVSIM_PATH)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(DEVSIM_PATH, argv.data());
      // Reached only if execv fails. _exit skips the exit handlers and stream flushing inherited
      // from the test process, which would otherwise run twice.
      _exit(127);
    }
    // With the parent's copy of out[1] closed, the child holds the write end, so its exit shows up
    // as end of output in line().
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }

  // Escalates so that no child outlives its test: end of input, then SIGTERM, then SIGKILL if it
  // is still running at the deadline. The last waitpid can block because SIGKILL cannot be
  // ignored. A child already reaped by waitExit() is not signalled, as its pid may belong to
  // another process by then.
  ~Devsim() {
    closeStdin();
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      if (!waitExit()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    close(stdout_);
  }

  // The next stdout line, or "" at the deadline or end of output.
  std::string line() {
    // Fixed once for the whole call, so output trickling in without a newline cannot extend the
    // wait.
    auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    for (;;) {
      // One read may bring several lines or part of one. After "open 1\nrx 1 TT" this returns
      // "open 1" and keeps "rx 1 TT" until the rest arrives.
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, msLeft(end)) <= 0) return "";
      char buf[256];
      ssize_t n = read(stdout_, buf, sizeof buf);
      if (n <= 0) return "";
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  // Skips stdout lines until one equals `want`; false at the deadline.
  bool waitFor(const std::string& want) {
    // An empty string from line() stands for failure, so a blank output line would also end the
    // search.
    for (std::string l = line(); !l.empty(); l = line())
      if (l == want) return true;
    return false;
  }

  // Reads the "device N PATH" lines up to "ready".
  std::vector<std::string> ports() {
    std::vector<std::string> paths;
    // Consumes "ready" as well, so the next line() call returns the first event after startup. The
    // path is what follows the last space: "device 1 /dev/pts/5" yields "/dev/pts/5".
    for (std::string l = line(); !l.empty() && l != "ready"; l = line())
      if (l.rfind("device ", 0) == 0) paths.push_back(l.substr(l.rfind(' ') + 1));
    return paths;
  }

  void send(const std::string& text) {
    // A fatal assertion only returns from this helper; the calling test goes on with the failure
    // recorded.
    ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  void signal(int sig) { kill(pid_, sig); }

  pid_t pid() const { return pid_; }

  // Gives devsim end of input. Resetting the descriptor to -1 makes a second call, such as the
  // destructor's, harmless instead of closing a number that has since been reused.
  void closeStdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  // True once the process has exited, with its status in `status`.
  bool waitExit(int* status = nullptr) {
    auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    int st = 0;
    // waitpid has no timeout, so it is polled without blocking every 10 ms. The status handed back
    // is the raw one and needs WIFEXITED and WEXITSTATUS to read.
    while (Clock::now() < end) {
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        // The pid is reaped here, and the destructor relies on this flag to leave it alone.
        exited_ = true;
        if (status) *status = st;
        return true;
      }
      usleep(10000);
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

int openPort(const std::string& path) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, and
  // O_NONBLOCK keeps reads and writes from hanging outside poll.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  // Not fatal, because the function has to return a value; callers assert on the descriptor
  // themselves.
  EXPECT_GE(fd, 0) << path;
  return fd;
}

void writeAll(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Reads until `count` bytes have arrived (or the deadline passes).
std::string readBytes(int fd, size_t count) {
  auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  std::string got;
  while (got.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, msLeft(end)) <= 0) break;
    char buf[256];
    // Takes no more than was asked for, so later bytes stay in the terminal for the next call.
    ssize_t n = read(fd, buf, std::min(sizeof buf, count - got.size()));
    // A closed device ends the loop here. The short result then fails the caller's comparison and
    // shows what did arrive.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

std::string tempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  // The process id keeps test processes running at the same time from sharing files or links.
  return std::string(dir ? dir : "/tmp") + "/devsim_test_" + std::to_string(getpid()) + "_" + name;
}

// Where the symlink `link` points, or "" if there is none.
std::string linkTarget(const std::string& link) {
  char target[256] = {};
  // readlink adds no terminating zero, so the length it returns decides where the text ends.
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

// How many descriptors process `pid` has open, as the kernel lists them.
int openFds(pid_t pid) {
  // Each descriptor is an entry named by its number, so skipping names that begin with a dot drops
  // just "." and "..". The handle opened here belongs to the test process and does not affect the
  // count.
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  EXPECT_NE(d, nullptr) << dir;
  if (!d) return -1;
  int count = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++count;
  closedir(d);
  return count;
}

TEST(DevsimPty, AnswersASplitIdentityRequestAndPlaysTheScript) {
  std::string script = tempPath("script.txt");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before devsim starts and reads it.
  std::ofstream(script) << "# the host probes, then a call comes in\n"
                           "await 1 TT00X\n"
                           "1.2 callerid 0912345678\n"
                           "1.2 ring\n"
                           "1.2 ring\n";
  Devsim sim({"-d", "lines=2,serial=SER42", script});
  auto ports = sim.ports();
  ASSERT_EQ(ports.size(), 1u);
  int fd = openPort(ports[0]);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sim.waitFor("open 1"));

  writeAll(fd, "TT");
  usleep(50000);  // lets the first piece be read on its own
  writeAll(fd, "00X");
  // The 2 is the configured number of lines, followed by the serial and the closing X.
  const std::string identity = "SS2FSER42X";
  const std::string call = "SS210912345678XSS221XSS222X";
  EXPECT_EQ(readBytes(fd, identity.size() + call.size()), identity + call);
  close(fd);
  unlink(script.c_str());
}

TEST(DevsimPty, StoresCodeWritesAndTakesStdinCommands) {
  Devsim sim({"-d", "code=OLD"});
  auto ports = sim.ports();
  ASSERT_EQ(ports.size(), 1u);
  int fd = openPort(ports[0]);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sim.waitFor("open 1"));

  // 16 code writes and the code request, glued and cut at odd places.
  const std::string hex = "0123456789ABCDEF";
  std::string stream;
  // Each write is five bytes: EE, a hex position, the character and X, so position 0 gives
  // "EE0NX". Positions 4 to F get spaces, which also overwrites what was left of the old code.
  for (int p = 0; p < 16; ++p) stream += std::string("EE") + hex[p] + (p < 4 ? "NEW!"[p] : ' ') + "X";
  stream += "TT02X";
  // The 85 bytes go out in pieces of 7, which do not line up with the five-byte frames: "EE0NXEE",
  // then "1EXEE2W", down to a last piece of one byte.
  for (size_t i = 0; i < stream.size(); i += 7) writeAll(fd, stream.substr(i, 7));
  // The length is 4 bytes of header, 16 of code and the closing X.
  EXPECT_EQ(readBytes(fd, 21), "SS0ENEW!            X");
  EXPECT_TRUE(sim.waitFor("rx 1 EEF X"));

  sim.send("1.3 offhook\n1.3 digit 5\n");
  EXPECT_EQ(readBytes(fd, 12), "SS341XSS355X");
  close(fd);
}

TEST(DevsimPty, LogsWhatTheHostSent) {
  Devsim sim({});
  auto ports = sim.ports();
  ASSERT_EQ(ports.size(), 1u);
  int fd = openPort(ports[0]);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sim.waitFor("open 1"));
  writeAll(fd, "noiseEE0 XTT01X");
  // Bytes before the first recognisable command are logged together as one skip line. Reading with
  // line() instead of waitFor() also proves that nothing is logged in between, so the code write
  // gets no answer.
  EXPECT_EQ(sim.line(), "skip 1 noise");
  EXPECT_EQ(sim.line(), "rx 1 EE0 X");
  EXPECT_EQ(sim.line(), "rx 1 TT01X");
  EXPECT_EQ(sim.line(), "tx 1 SS001.00X");
  close(fd);
  // Waiting for the close before reopening makes the next open a separate, logged event.
  EXPECT_EQ(sim.line(), "close 1");

  // A host that asks and closes at once: its request is still logged
  // before the close.
  fd = openPort(ports[0]);
  ASSERT_GE(fd, 0);
  writeAll(fd, "TT01X");
  close(fd);
  EXPECT_EQ(sim.line(), "open 1");
  EXPECT_EQ(sim.line(), "rx 1 TT01X");
  EXPECT_EQ(sim.line(), "tx 1 SS001.00X");
  EXPECT_EQ(sim.line(), "close 1");
}

TEST(DevsimPty, SilentPortAndNoisyDeviceSideBySide) {
  Devsim sim({"-d", "silent", "-d", "lines=1,serial=B2,garbage=random:5", "--seed", "7"});
  auto ports = sim.ports();
  ASSERT_EQ(ports.size(), 2u);
  int silent = openPort(ports[0]);
  int noisy = openPort(ports[1]);
  ASSERT_GE(silent, 0);
  ASSERT_GE(noisy, 0);

  writeAll(silent, "TT00X");
  // This line proves the request was read before the ring is sent, so an answer could not merely
  // be late.
  ASSERT_TRUE(sim.waitFor("rx 1 TT00X"));
  // Had it answered, the identity frame would come before this ring.
  sim.send("1.1 ring 1\n");
  EXPECT_EQ(readBytes(silent, 6), "SS121X");

  writeAll(noisy, "TT00X");
  // Five random bytes come first, then the seven-byte identity "SS1FB2X".
  std::string got = readBytes(noisy, 5 + 7);
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(got.substr(5), "SS1FB2X");
  // Noise holding an S or an X could be taken for the start or end of a frame and would make the
  // identity ambiguous.
  EXPECT_EQ(got.substr(0, 5).find_first_of("SX"), std::string::npos) << got;
  close(silent);
  close(noisy);
}

TEST(DevsimPty, UnplugClosesThePortAndRemovesTheLink) {
  std::string link = tempPath("link");
  Devsim sim({"-d", "link=" + link});
  auto ports = sim.ports();
  ASSERT_EQ(ports.size(), 1u);
  int fd = openPort(link);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sim.waitFor("open 1"));

  sim.send("unplug 1\n");
  ASSERT_TRUE(sim.waitFor("unplug 1"));
  pollfd p{fd, POLLIN, 0};
  // poll reports a hangup even though only POLLIN was requested, so this wakes when the device
  // side goes away.
  ASSERT_EQ(poll(&p, 1, kDeadlineMs), 1);
  EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));
  char c;
  EXPECT_LE(read(fd, &c, 1), 0);
  struct stat st;
  // lstat looks at the link itself. stat would follow it to the vanished terminal and fail even if
  // the link were still there.
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind";
  close(fd);

  sim.send("plug 1\n");
  std::string again = sim.line();
  ASSERT_EQ(again.rfind("device 1 /dev/", 0), 0u) << again;
  char target[256] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  // The path starts at offset 9, right after "device 1 ".
  EXPECT_EQ(again.substr(9), target);

  // End of input is what ends a devsim driven by stdin, and it must then exit with status 0 and
  // take its link along.
  sim.closeStdin();
  int status = -1;
  ASSERT_TRUE(sim.waitExit(&status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind at exit";
}

// Two ways to reach the same move from link A to link B: by commands on stdin or by timed items in
// the device spec.
struct MoveCase {
  const char* name;
  std::string spec;   // device items after link=A
  std::string input;  // stdin commands
};

TEST(DevsimPty, PlugsBackBehindAnotherLink) {
  std::string linkA = tempPath("moveA");
  std::string linkB = tempPath("moveB");
  const std::vector<MoveCase> cases = {
      {"plug D link=PATH", "", "unplug 1\nplug 1 link=" + linkB + "\n"},
      {"replug= and move= on the command line", ",unplug=100ms,replug=100ms,move=" + linkB, ""},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    Devsim sim({"-d", "lines=1,link=" + linkA + c.spec});
    auto ports = sim.ports();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(linkTarget(linkA), ports[0]);
    // The command-line case has no input; writing zero bytes returns 0, which send() accepts.
    sim.send(c.input);
    ASSERT_EQ(sim.line(), "unplug 1");
    std::string again = sim.line();
    ASSERT_EQ(again.rfind("device 1 /dev/", 0), 0u) << again;
    EXPECT_EQ(linkTarget(linkB), again.substr(9));
    struct stat st;
    EXPECT_NE(lstat(linkA.c_str(), &st), 0) << "the old link came back";

    int fd = openPort(linkB);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sim.waitFor("open 1"));
    writeAll(fd, "TT00X");
    // 13 bytes: "SS1F", the eight-character default serial and X.
    EXPECT_EQ(readBytes(fd, 13), "SS1FSIM00001X");
    close(fd);

    // The device now lives behind the new link: a plain plug brings that one back.
    sim.send("unplug 1\nplug 1\n");
    ASSERT_TRUE(sim.waitFor("unplug 1"));
    again = sim.line();
    ASSERT_EQ(again.rfind("device 1 /dev/", 0), 0u) << again;
    EXPECT_EQ(linkTarget(linkB), again.substr(9));
    EXPECT_NE(lstat(linkA.c_str(), &st), 0) << "the old link came back";

    sim.closeStdin();
    int status = -1;
    ASSERT_TRUE(sim.waitExit(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(lstat(linkB.c_str(), &st), 0) << "link left behind at exit";
    unlink(linkA.c_str());
    unlink(linkB.c_str());
  }
}

struct DeafCase {
  const char* name;
  std::vector<std::string> args;
  bool hostHasPort;  // the host has the port open when the device goes deaf
};

TEST(DevsimPty, DeafDeviceHearsAgainOnlyWhenThePortIsReopened) {
  const std::vector<DeafCase> cases = {
      {"deaf D while a host has the port", {"-d", "lines=1"}, true},
      {"deaf= on the command line, before any host", {"-d", "lines=1,deaf=100ms"}, false},
  };
  for (const DeafCase& c : cases) {
    SCOPED_TRACE(c.name);
    Devsim sim(c.args);
    auto ports = sim.ports();
    ASSERT_EQ(ports.size(), 1u);
    int fd = -1;
    if (c.hostHasPort) {
      fd = openPort(ports[0]);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(sim.waitFor("open 1"));
      // A frame sent before the sleep that the host never read must
      // not reach it after the reopen.
      sim.send("1.1 ring 1\n");
      // Makes sure the ring really went out before the device goes deaf, leaving it unread in the
      // terminal.
      ASSERT_TRUE(sim.waitFor("tx 1 SS121X"));
      sim.send("deaf 1\n");
      ASSERT_TRUE(sim.waitFor("deaf 1"));

      // Nothing is answered or stored, and line events are lost.
      writeAll(fd, "EE0QXTT00X");
      EXPECT_EQ(sim.line(), "rx 1 EE0QX");
      EXPECT_EQ(sim.line(), "rx 1 TT00X");
      sim.send("1.1 ring 2\necho asleep\n");
      EXPECT_EQ(sim.line(), "drop 1 SS122X");
      // The echo acts as a marker: had either request been answered, a tx line would have appeared
      // before it.
      EXPECT_EQ(sim.line(), "echo asleep");

      // The host reopens and asks at once, as a program recovering
      // its port does: devsim must still see the close, and hear the
      // request as one made after the reopen.
      sim.send("await 1 hearing\necho awake\n");
      close(fd);
      fd = openPort(ports[0]);
      ASSERT_GE(fd, 0);
      writeAll(fd, "TT02XTT00X");
      EXPECT_EQ(sim.line(), "close 1");
    } else {
      // The port is opened only after the timer has fired; an earlier open would test a device
      // that is still awake.
      ASSERT_TRUE(sim.waitFor("deaf 1"));
      sim.send("await 1 hearing\necho awake\n");
      fd = openPort(ports[0]);
      ASSERT_GE(fd, 0);
      writeAll(fd, "TT02XTT00X");
    }
    EXPECT_EQ(sim.line(), "open 1");
    EXPECT_EQ(sim.line(), "hearing 1");
    // The 16 spaces show that the Q sent while deaf was not stored. A leftover SS121X ahead of
    // them would shift the bytes and fail the comparison.
    const std::string answers = "SS0E" + std::string(16, ' ') + "X" + "SS1FSIM00001X";
    EXPECT_EQ(readBytes(fd, answers.size()), answers);
    EXPECT_TRUE(sim.waitFor("echo awake"));
    close(fd);
  }
}

TEST(DevsimPty, RepeatedUnplugAndPlugLeavesNothingBehind) {
  std::string link = tempPath("cycles");
  Devsim sim({"-d", "lines=1,link=" + link});
  ASSERT_EQ(sim.ports().size(), 1u);
  // Taken after "ready" and with no host connected, so it is the resting count to return to.
  const int before = openFds(sim.pid());

  std::string path;
  for (int cycle = 0; cycle < 100; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    int fd = openPort(link);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sim.waitFor("open 1"));
    sim.send("unplug 1\nplug 1\n");
    ASSERT_TRUE(sim.waitFor("unplug 1"));
    std::string again = sim.line();
    ASSERT_EQ(again.rfind("device 1 /dev/", 0), 0u) << again;
    path = again.substr(9);
    // The host lets go of the old terminal only after the new one is announced, so each cycle
    // replugs while the old one is still held open.
    close(fd);
  }
  // A single descriptor leaked per cycle would show here as 100 too many.
  EXPECT_EQ(openFds(sim.pid()), before);
  EXPECT_EQ(linkTarget(link), path);

  int fd = openPort(link);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sim.waitFor("open 1"));
  writeAll(fd, "TT00X");
  EXPECT_EQ(readBytes(fd, 13), "SS1FSIM00001X");
  close(fd);
  // A sanitizer build also checks for leaked memory at this exit.
  sim.closeStdin();
  int status = -1;
  ASSERT_TRUE(sim.waitExit(&status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(DevsimPty, ExitsOnSignalAndRejectsBadScripts) {
  for (int sig : {SIGTERM, SIGINT}) {
    Devsim sim({"-d", "lines=1"});
    // Waiting for "ready" keeps the signal from arriving before startup is complete.
    ASSERT_EQ(sim.ports().size(), 1u);
    sim.signal(sig);
    int status = -1;
    ASSERT_TRUE(sim.waitExit(&status)) << sig;
    // WIFEXITED rules out death by the signal itself, which is what an unhandled SIGTERM or SIGINT
    // would cause.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sig;
  }
  std::string script = tempPath("bad.txt");
  std::ofstream(script) << "1.1 ring\n1.1 rign\n";
  Devsim bad({"--check", script});
  int status = -1;
  ASSERT_TRUE(bad.waitExit(&status));
  // The misspelled second line must make the check fail with status 2, though the first line is
  // good.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  unlink(script.c_str());
}

TEST(DevsimPty, AwaitTimeoutLetsTheScriptGoOnAndEnd) {
  std::string script = tempPath("timeout.txt");
  std::ofstream(script) << "await 1 TT00X timeout=50ms\n1.1 ring\necho done\n";
  Devsim sim({"--exit-after-script", script});
  ASSERT_EQ(sim.ports().size(), 1u);
  // No host ever opens the port, so the ring cannot be delivered.
  EXPECT_EQ(sim.line(), "timeout 1 TT00X");
  EXPECT_EQ(sim.line(), "drop 1 SS121X");
  EXPECT_EQ(sim.line(), "echo done");
  EXPECT_EQ(sim.line(), "end script");
  int status = -1;
  // The test still holds devsim's stdin open here, so it is the end of the script that ends the
  // process.
  ASSERT_TRUE(sim.waitExit(&status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  unlink(script.c_str());
}

}  // namespace
