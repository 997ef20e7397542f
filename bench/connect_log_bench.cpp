// The call log a client gets at connect, from a large history: a store of
// CALLS calls (100 000 unless given, about a year of nine busy lines) is
// filled, then the line server is started on it with its default log limit
// and clients connect one at a time, each saying its HELLO lines as NCID's
// clients do. Prints the time from each connect to the client's 300 line
// (median and worst), beside the store's own time for the query the server
// makes and for that query with its lines formatted; the same after a call
// was stored before each connect; and 50 clients that connect at once.
//
// Run as: connect_log_bench <lineserver> [CALLS]

#include <netinet/in.h>
#include <sys/socket.h>

#include <string_view>

#include "bench/line_server_process.h"
#include "calls/ncid_log.h"
#include "history/call_store.h"

namespace {

using namespace bench;
using telo::history::CallStore;
using telo::history::StoredCall;

// The server's default: the last 10 000 lines of the log; it asks the store
// for one call more than that.
constexpr int64_t kLogLimit = 10000;
constexpr int kConnects = 20;
constexpr int kBurst = 50;

// `count` finished calls on nine lines, a few minutes apart: most missed or
// answered incoming calls, some outgoing, some named, some blacklisted. In
// one transaction (the store's import; a kit's own call has no log type).
void Fill(const fs::path& file, int count) {
  auto store = CallStore::Open(file);
  std::vector<StoredCall> calls(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    StoredCall& s = calls[static_cast<size_t>(i)];
    s.importKey = "bench-" + std::to_string(i);
    auto& c = s.call;
    c.serial = "BENCH-1";
    c.id = "bench-" + std::to_string(i);
    c.line = 1 + i % 9;
    c.deviceLine = c.line;
    c.label = "0" + std::to_string(c.line);
    c.direction = i % 20 == 0 ? telo::calls::CallDirection::kOutgoing : telo::calls::CallDirection::kIncoming;
    c.number = "40755" + std::to_string(10000 + i % 50000);
    const int minutes = i * 5;
    const int day = minutes / 1440 % 28 + 1, month = minutes / (1440 * 28) % 12 + 1;
    c.firstSign = {2026, month, day, minutes / 60 % 24, minutes % 60, 3};
    c.end = {2026, month, day, minutes / 60 % 24, minutes % 60, 41};
    c.ending = i % 3 == 0 ? telo::calls::CallEnd::kMissed : telo::calls::CallEnd::kAnswered;
    c.rings = 1 + i % 4;
    s.name = i % 7 == 0 ? "" : "CALLER " + std::to_string(i % 700);
    s.blacklisted = i % 97 == 0;
    s.answered = c.ending == telo::calls::CallEnd::kAnswered;
    s.durationMs = 38000;
  }
  store->Import(calls, {});
}

// A client connected and past its hellos: it says its HELLO lines and a
// blank line (NCID's clients end their hellos with their first other line).
int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) Die("cannot connect");
  const std::string hello = "HELLO: IDENT: client bench 1.0\n\n";
  if (write(fd, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size())) Die("cannot send the hellos");
  return fd;
}

// Reads `fd` to a line that starts with `prefix`; how many lines came.
// `text` keeps what came after it.
size_t ReadTo(int fd, std::string_view prefix, std::string& text) {
  size_t lines = 0;
  for (;;) {
    for (size_t end; (end = text.find('\n')) != std::string::npos;) {
      ++lines;
      const bool found = std::string_view(text).starts_with(prefix);
      text.erase(0, end + 1);
      if (found) return lines;
    }
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) Die("the server closed before a line " + std::string(prefix));
    text.append(buffer, static_cast<size_t>(n));
  }
}

// Reads to the 300 line and closes; how many lines came.
size_t ReadStartup(int fd) {
  std::string text;
  const size_t lines = ReadTo(fd, "300 ", text);
  close(fd);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Die("usage: connect_log_bench <lineserver> [calls]");
  const std::string program = argv[1];
  const int count = argc > 2 ? std::stoi(argv[2]) : 100000;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path folder = LineServer::Folder();
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path file = folder / "calls.db";

  const auto filling = Clock::now();
  Fill(file, count);
  std::printf("a store of %d calls filled in %.1f s\n", count, Ms(Clock::now() - filling) / 1000);

  // The store alone, as the server reads it (a reader of its own).
  {
    CallStore::Options read;
    read.readOnly = true;
    auto store = CallStore::Open(file, read);
    size_t visited = 0, made = 0;
    const double query = Best(5, [&] {
      visited = 0;
      store->ForNewest(kLogLimit + 1, [&](const StoredCall&) { ++visited; });
    });
    const double formatted = Best(5, [&] {
      std::vector<std::string> lines;
      store->ForNewest(kLogLimit + 1, [&](const StoredCall& c) {
        telo::lineserver::AppendCallLog({c.call, c.name, c.blacklisted}, lines);
      });
      made = lines.size();
    });
    std::printf("the store's query of the newest %zu calls: %7.2f ms; with their %zu log lines made: %7.2f ms\n",
                visited, query, made, formatted);
  }

  Device device;
  device.NonBlocking();
  const LineServer lineServer(program, device, {"--no-relay"});
  const uint16_t port = lineServer.Port("listening");
  std::vector<double> ms;
  size_t lines = 0;
  for (int i = 0; i < kConnects; ++i) {
    const auto start = Clock::now();
    lines = ReadStartup(Connect(port));
    ms.push_back(Ms(Clock::now() - start));
  }
  // The first opens the server's reader of the file.
  std::printf("the first connect: %.2f ms\n", ms.front());
  std::sort(ms.begin(), ms.end());
  std::printf(
      "connect to the 300 line (%zu lines, default log limit): median %7.2f ms, worst %7.2f ms (%d connects; the goal "
      "is 100 ms)\n",
      lines, ms[ms.size() / 2], ms.back(), kConnects);

  // After each call a client's log is read from the file again: a call
  // (its END line at a client that stays) before each connect.
  ms.clear();
  const int watcher = Connect(port);
  std::string watched;
  ReadTo(watcher, "300 ", watched);
  for (int i = 0; i < kConnects; ++i) {
    device.Send("SS11" + std::to_string(917000000 + i) + "X");
    device.Send("SS140X");
    ReadTo(watcher, "END: ", watched);
    const auto start = Clock::now();
    ReadStartup(Connect(port));
    ms.push_back(Ms(Clock::now() - start));
  }
  close(watcher);
  std::sort(ms.begin(), ms.end());
  std::printf("the same, a call stored before each connect: median %7.2f ms, worst %7.2f ms\n", ms[ms.size() / 2],
              ms.back());

  // Clients that come back together, as after a restart of their network:
  // the time until the last has its 300 line.
  const auto start = Clock::now();
  std::vector<int> burst;
  for (int i = 0; i < kBurst; ++i) burst.push_back(Connect(port));
  for (const int fd : burst) ReadStartup(fd);
  std::printf("%d clients connecting at once: the last one's 300 line after %.1f ms\n", kBurst,
              Ms(Clock::now() - start));
  return 0;
}
