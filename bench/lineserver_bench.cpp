// The line server under many clients:
//   lineserver_bench <lineserver> [counts] [readers|idle|flood]
// `counts` lists the numbers of reading clients, comma-separated (45,500,2000
// unless given).
//
// Plays a device itself on a pseudo-terminal (it answers the start-up's
// questions) and starts the line server on it, then measures, each beside
// its floor where it has one:
//
// 1. Fan-out to many reading clients (45, 500 and 2000): calls one at a
//    time, for each the time from the write that starts it to the moment
//    the last client has read its CID line (median and worst), fed two
//    ways side by side: a gateway's CALL: line (an NCID gateway connected
//    as a client) and a device's caller-ID frame; and
//    the server's memory per idle client (the growth of its resident set
//    from none to all). Then 500 again with calls back to back: each caller
//    ID ends the call before it, whose last lines go out with its CID line.
// 2. One reading client, with no other client and with 3 000 idle ones
//    (connected, never sending nor reading; the reading one connects last,
//    so that each line reaches it after all of them): 200 calls, the time
//    from each frame to that client's CID line (median and worst).
// 3. A flood: 200 clients that never read (small receive buffers) and 3 that
//    read all they can, then 1 500 ring frames written at once with a
//    caller ID among them: whether the readers got every line and stayed.
//
// The floor is what the machine itself takes for the same fan-out: a plain
// loop of one write() of a CID line per socket, on a thread of the
// benchmark, over as many loopback connections set up as the server's are
// (no delay, the server's send buffer), read by the same clients, timed from
// the loop's start. The server's time also holds the device's hop (the
// pseudo-terminal, the server's devices thread) that the floor has not.
//
// The clients poll without sleeping: a client that waits in epoll is woken
// by an interrupt per socket, which on virtual machines slows whatever
// sends to it by half, the floor as much as the server. Clients connect from
// many addresses of 127/8 (50 from each), within the server's default limit
// per address. A call is measured once the one before it has reached every
// client whole (its lines have stopped coming), so that no line of an
// earlier call is still on its way.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "asio_boost.h"
#include <boost/asio.hpp>

#include "bench/line_server_process.h"

namespace {

using namespace bench;

constexpr size_t kPerAddress = 50;

// The i-th client's local address: 127.0.1.1 for the first 50, and so on.
asio::ip::address ClientAddress(size_t i) {
  const size_t n = i / kPerAddress;
  return asio::ip::make_address_v4(asio::ip::address_v4::bytes_type{127, static_cast<unsigned char>(1 + n / 250),
                                                                    static_cast<unsigned char>(1 + n % 250), 1});
}

struct Client {
  Client(asio::io_context& io, uint16_t port, size_t index, bool small = false) : socket(io) {
    socket.open(asio::ip::tcp::v4());
    if (small) socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.bind({ClientAddress(index), 0});
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
  }
  asio::ip::tcp::socket socket;
  std::string buffer;
  size_t cidLines = 0;
  size_t ringLines = 0;
  size_t endLines = 0;
  size_t lines = 0;
  bool greeted = false;
  bool closed = false;
  Clock::time_point lastCid;
};

// Reads lines until the connection closes, counting what it got.
void Read(Client& c) {
  asio::async_read_until(c.socket, asio::dynamic_buffer(c.buffer), '\n', [&c](boost::system::error_code ec, size_t n) {
    if (ec) {
      c.closed = true;
      return;
    }
    const std::string_view line(c.buffer.data(), n);
    ++c.lines;
    if (line.starts_with("300 ")) c.greeted = true;
    if (line.starts_with("CID: ") || line.starts_with("WID: ")) {
      ++c.cidLines;
      c.lastCid = Clock::now();
    }
    if (line.starts_with("CIDINFO: ") && line.find("*RING*") != std::string_view::npos) ++c.ringLines;
    if (line.starts_with("END: ")) ++c.endLines;
    c.buffer.erase(0, n);
    Read(c);
  });
}

// Runs the clients' handlers, without sleeping, until `done`.
void RunUntil(asio::io_context& io, const std::function<bool()>& done, Clock::duration limit, const std::string& what) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) Die(what);
    io.restart();
    io.poll();
  }
}

using Clients = std::vector<std::unique_ptr<Client>>;

// Runs the clients' handlers until no line has come to `readers` for
// `quiet`: whatever the last call made has reached them all.
void RunUntilQuiet(asio::io_context& io, const Clients& readers, Clock::duration quiet) {
  const auto count = [&] {
    size_t n = 0;
    for (auto& c : readers) n += c->lines;
    return n;
  };
  size_t seen = count();
  auto since = Clock::now();
  const auto end = since + std::chrono::seconds(30);
  while (Clock::now() - since < quiet) {
    if (Clock::now() > end) Die("the lines of a call kept coming for 30 s");
    io.restart();
    io.poll();
    if (const size_t now = count(); now != seen) {
      seen = now;
      since = Clock::now();
    }
  }
}

struct Figures {
  double median = 0, worst = 0;
};

Figures Summary(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

// `rounds` fan-outs, one at a time: `send` starts one and gives the moment
// it counts from; each is timed to the moment the last of `readers` has its
// CID line. With `end`, each round is a call, which `end` ends once it is
// measured: the next round waits for its END line at every reader.
Figures FanOuts(asio::io_context& io, const Clients& readers, int rounds,
                const std::function<Clock::time_point()>& send, const std::function<void()>& end = nullptr) {
  std::vector<double> ms;
  RunUntilQuiet(io, readers, std::chrono::milliseconds(20));
  const size_t base = readers.front()->cidLines, ends = readers.front()->endLines;
  const auto all = [&](size_t Client::*count, size_t target) {
    return std::all_of(readers.begin(), readers.end(), [&](auto& c) { return (*c).*count >= target; });
  };
  for (int r = 1; r <= rounds; ++r) {
    const auto round = static_cast<size_t>(r);
    const auto sent = send();
    RunUntil(
        io, [&] { return all(&Client::cidLines, base + round); }, std::chrono::seconds(10),
        "call " + std::to_string(r) + " did not reach every reading client");
    Clock::time_point last = sent;
    for (auto& c : readers) last = std::max(last, c->lastCid);
    ms.push_back(std::chrono::duration<double, std::milli>(last - sent).count());
    if (end) {
      end();
      RunUntil(
          io, [&] { return all(&Client::endLines, ends + round); }, std::chrono::seconds(10),
          "call " + std::to_string(r) + " did not end at every reading client");
    }
    RunUntilQuiet(io, readers, std::chrono::milliseconds(2));
  }
  return Summary(ms);
}

// Calls through the server: each round a caller-ID frame on the idle line
// starts a call (CID:), timed; then a hang-up ends it (CIDINFO:, END:). A
// caller ID that came while the call before it was still on would end that
// one first, and its lines would go out ahead of the CID line: so it goes
// `backToBack`, where the server has three lines to send for each frame.
Figures Calls(Device& device, asio::io_context& io, const Clients& readers, int rounds, int numberBase,
              bool backToBack = false) {
  int r = 0;
  return FanOuts(
      io, readers, rounds,
      [&] {
        const auto sent = Clock::now();
        device.Send("SS11" + std::to_string(numberBase + ++r) + "X");
        return sent;
      },
      backToBack ? std::function<void()>() : [&] { device.Send("SS140X"); });
}

// The same calls fed by an NCID gateway instead (a SIP gateway, another
// line server's --gateway): each round a CALL: line, timed from its write,
// then a CALLINFO: line ends the call (END:).
Figures GatewayCalls(Client& gateway, asio::io_context& io, const Clients& readers, int rounds, int numberBase) {
  int r = 0;
  const auto send = [&gateway](const std::string& line) { asio::write(gateway.socket, asio::buffer(line)); };
  const auto number = [&] { return std::to_string(numberBase + r); };
  return FanOuts(
      io, readers, rounds,
      [&] {
        ++r;
        const std::string line = "CALL: ###DATE01021537...CALLIN...LINEVOIP...NMBR" + number() + "...NAMEBENCH+++\n";
        const auto sent = Clock::now();
        send(line);
        return sent;
      },
      [&] {
        send(
            "CALLINFO: ###CANCEL...DATE01021537...SCALL01/02/2027 15:37:00...ECALL01/02/2027 15:37:09...CALLIN"
            "...LINEVOIP...NMBR" +
            number() + "...NAMEBENCH+++\n");
      });
}

Clients Connect(asio::io_context& io, uint16_t port, size_t count, size_t& next, bool read, bool small = false) {
  Clients clients;
  for (size_t i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<Client>(io, port, next++, small));
    if (read) Read(*clients.back());
  }
  return clients;
}

// The machine's floor: the server's side of each connection is a socket of
// this process, and a thread of its own writes a CID line to each in turn.
class Floor {
 public:
  Floor() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    acceptor_.listen(asio::socket_base::max_listen_connections);
    writer_ = std::thread([this] { Write(); });
  }
  ~Floor() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    writer_.join();
    for (const int fd : fds_) close(fd);
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // The server's side of the clients connected since, in their order, tuned
  // as the server tunes its clients' connections.
  void AcceptAll(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      asio::ip::tcp::socket socket = acceptor_.accept();
      const int one = 1, sendBuffer = 64 * 1024;
      setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
      fds_.push_back(socket.release());
    }
  }

  // Starts one write of `line` to every socket, on the writer thread; the
  // moment its loop began.
  Clock::time_point WriteToAll(std::string line) {
    std::unique_lock lock(mutex_);
    line_ = std::move(line);
    started_.reset();
    ++round_;
    wake_.notify_all();
    wake_.wait(lock, [this] { return started_.has_value(); });
    return *started_;
  }

 private:
  void Write() {
    uint64_t done = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || round_ != done; });
      if (stop_) return;
      done = round_;
      const std::string line = line_;
      started_ = Clock::now();
      lock.unlock();
      wake_.notify_all();
      for (const int fd : fds_)
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) Die("floor: a write failed");
      lock.lock();
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<int> fds_;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string line_;
  uint64_t round_ = 0;
  std::optional<Clock::time_point> started_;
  bool stop_ = false;
};

// A CID line as long as the server's.
std::string CidLine(int number) {
  return "CID: *DATE*01022027*TIME*1537*LINE*01*NMBR*" + std::to_string(number) + "*MESG*NONE*NAME*NO NAME*\n";
}

// The floor's fan-out: `idleCount` connections never read, then `readerCount`
// that read, `rounds` CID lines one at a time.
Figures FloorFanOut(size_t idleCount, size_t readerCount, int rounds) {
  Floor floor;
  asio::io_context io;
  size_t next = kPerAddress;
  auto idle = Connect(io, floor.port(), idleCount, next, false);
  floor.AcceptAll(idleCount);
  next = 0;
  auto readers = Connect(io, floor.port(), readerCount, next, true);
  floor.AcceptAll(readerCount);
  int r = 0;
  return FanOuts(io, readers, rounds, [&] { return floor.WriteToAll(CidLine(915000000 + ++r)); });
}

struct ServerFigures {
  Figures calls;
  double kibPerClient = 0;
  long before = 0, after = 0;
};

// What feeds the server its calls.
enum class Feed { kDevice, kGateway };

ServerFigures ManyReaders(const std::string& program, size_t clientCount, int rounds, bool backToBack = false,
                          Feed feed = Feed::kDevice) {
  Device device;
  device.NonBlocking();
  const LineServer lineServer(program, device, {"--no-relay", "--max-connections", std::to_string(clientCount + 10)});
  const uint16_t port = lineServer.Port("listening");
  ServerFigures figures;
  figures.before = ResidentKiB(lineServer.pid());
  asio::io_context io;
  size_t next = 0;
  auto clients = Connect(io, port, clientCount, next, true);
  RunUntil(
      io, [&] { return std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->greeted; }); },
      std::chrono::seconds(30), "not every client was greeted: " + ReadFile(lineServer.log()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  figures.after = ResidentKiB(lineServer.pid());
  figures.kibPerClient = static_cast<double>(figures.after - figures.before) / static_cast<double>(clientCount);
  if (feed == Feed::kGateway) {
    // On an address of its own past the readers', greeted like them.
    auto gateway = Connect(io, port, 1, next, true);
    RunUntil(
        io, [&] { return gateway.front()->greeted; }, std::chrono::seconds(10), "the gateway was not greeted");
    figures.calls = GatewayCalls(*gateway.front(), io, clients, rounds, 916000000);
  } else {
    figures.calls = Calls(device, io, clients, rounds, 912000000, backToBack);
  }
  return figures;
}

Figures IdleLoad(const std::string& program, size_t idleCount, int rounds) {
  Device device;
  device.NonBlocking();
  const LineServer lineServer(program, device, {"--no-relay", "--max-connections", std::to_string(idleCount + 10)});
  const uint16_t port = lineServer.Port("listening");
  asio::io_context io;
  // The reading client last: a line reaches it after every idle one.
  size_t next = kPerAddress;
  auto idle = Connect(io, port, idleCount, next, false);
  next = 0;
  auto reader = Connect(io, port, 1, next, true);
  RunUntil(
      io, [&] { return reader.front()->greeted; }, std::chrono::seconds(30), "the reading client was not greeted");
  // Every idle client is in once the server has logged it.
  const auto end = Clock::now() + std::chrono::seconds(60);
  const std::string all = idleCount == 0 ? "(1 client)" : "(" + std::to_string(idleCount + 1) + " clients)";
  while (ReadFile(lineServer.log()).find(all) == std::string::npos) {
    if (Clock::now() > end) Die("not every idle client was accepted: " + ReadFile(lineServer.log()).substr(0, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Calls(device, io, reader, rounds, 913000000);
}

void Flood(const std::string& program) {
  constexpr size_t kNeverReaders = 200, kReaders = 3, kRings = 1500;
  Device device;
  device.NonBlocking();
  const LineServer lineServer(program, device, {"--no-relay"});
  const uint16_t port = lineServer.Port("listening");
  asio::io_context io;
  size_t next = 0;
  auto stuck = Connect(io, port, kNeverReaders, next, false, true);
  next = ((next + kPerAddress - 1) / kPerAddress) * kPerAddress;
  auto readers = Connect(io, port, kReaders, next, true);
  RunUntil(
      io, [&] { return std::all_of(readers.begin(), readers.end(), [](auto& c) { return c->greeted; }); },
      std::chrono::seconds(30), "the readers were not greeted");
  std::string frames;
  for (size_t i = 0; i < kRings; ++i) {
    if (i == kRings / 2) frames += "SS11914000001X";
    frames += "SS12" + std::to_string(1 + i % 9) + "X";
  }
  device.Send(frames);
  // Done once the readers have been quiet for a second.
  RunUntilQuiet(io, readers, std::chrono::seconds(1));
  const std::string log = ReadFile(lineServer.log());
  size_t tooSlow = 0;
  for (size_t at = 0; (at = log.find("too slow", at)) != std::string::npos; ++at) ++tooSlow;
  std::printf("flood of %zu ring frames with %zu never-readers: ", kRings, kNeverReaders);
  for (auto& c : readers)
    std::printf("reader %zu ring lines and %zu caller-ID lines%s; ", c->ringLines, c->cidLines,
                c->closed ? " (dropped)" : "");
  std::printf("%zu clients dropped as too slow\n", tooSlow);
}

void Row(const std::string& what, const Figures& floor, const Figures& server, int rounds) {
  std::printf(
      "%-26s floor %6.2f ms (worst %6.2f)   server %6.2f ms (worst %6.2f)   %4.2fx the floor, +%.2f ms  (%d calls)\n",
      what.c_str(), floor.median, floor.worst, server.median, server.worst, server.median / floor.median,
      server.median - floor.median, rounds);
}

// The floor and the server fed both ways: the gateway against the floor
// (the goal: within 1.4 times), the device against the gateway (the goal: at
// most 0.25 ms more, the pseudo-terminal's own hop).
void SideBySide(const std::string& what, const Figures& floor, const Figures& gateway, const Figures& device,
                int rounds) {
  std::printf(
      "%-20s floor %6.2f ms   gateway %6.2f ms (worst %6.2f, %4.2fx the floor)   device %6.2f ms (worst %6.2f, "
      "%+.2f ms on the gateway)  (%d calls each)\n",
      what.c_str(), floor.median, gateway.median, gateway.worst, gateway.median / floor.median, device.median,
      device.worst, device.median - gateway.median, rounds);
}

std::vector<size_t> Counts(const std::string& text) {
  std::vector<size_t> counts;
  for (size_t at = 0; at < text.size();) {
    const size_t comma = std::min(text.find(',', at), text.size());
    counts.push_back(std::stoul(text.substr(at, comma - at)));
    at = comma + 1;
  }
  if (counts.empty()) Die("no client counts in \"" + text + "\"");
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Die("usage: lineserver_bench <lineserver> [counts] [readers|idle|flood]");
  const std::string program = argv[1];
  const std::vector<size_t> counts = Counts(argc > 2 ? argv[2] : "45,500,2000");
  const std::string only = argc > 3 ? argv[3] : "";
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  RaiseFileLimit();
  if (only.empty() || only == "readers") {
    constexpr int kRounds = 50;
    std::printf(
        "a call to its CID line at the last reading client, median of the calls: the floor, the server fed a gateway's "
        "CALL: line, fed a device frame:\n");
    std::vector<std::pair<size_t, ServerFigures>> memory;
    for (const size_t n : counts) {
      const Figures floor = FloorFanOut(0, n, kRounds);
      const Figures gateway = ManyReaders(program, n, kRounds, false, Feed::kGateway).calls;
      const ServerFigures server = ManyReaders(program, n, kRounds);
      SideBySide(std::to_string(n) + " reading clients", floor, gateway, server.calls, kRounds);
      memory.emplace_back(n, server);
    }
    // The floor of one line; the server has the end of the call before
    // (CIDINFO:, END:) to send with each CID line.
    const size_t n = counts.size() > 1 ? counts[1] : counts.front();
    Row(std::to_string(n) + ", calls back to back", FloorFanOut(0, n, kRounds),
        ManyReaders(program, n, kRounds, true).calls, kRounds);
    for (const auto& [n, server] : memory)
      std::printf("server memory per idle client, %zu clients: %.1f KiB (resident %ld KiB with none, %ld with all)\n",
                  n, server.kibPerClient, server.before, server.after);
  }
  if (only.empty() || only == "idle") {
    constexpr int kRounds = 200;
    for (const size_t idle : {size_t{0}, size_t{3000}})
      Row("1 reader, " + std::to_string(idle) + " idle before it", FloorFanOut(idle, 1, kRounds),
          IdleLoad(program, idle, kRounds), kRounds);
  }
  if (only.empty() || only == "flood") Flood(program);
  return 0;
}
