#include "net/ncid_gateway.h"

#include "net/ncid_server.h"
#include "reconnecting.h"

#include "asio_boost.h"
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>

namespace telo::lineserver {
namespace {

using asio::ip::tcp;

struct Entry {
  uint64_t call;
  std::string line;
  bool ends;
};

// A server line longer than this during its startup is not NCID.
constexpr size_t kMaxServerLine = 64 * 1024;

std::string Lines(size_t n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); }

bool HasCode(std::string_view line, std::string_view code) {
  return line.starts_with(code) && (line.size() == code.size() || line[code.size()] == ' ');
}

}  // namespace

struct NcidGateway::Impl : std::enable_shared_from_this<NcidGateway::Impl> {
  // One connection, from its connect to its end. Every handler holds its
  // link and does nothing once the link is no longer the current one, so a
  // late completion of a dropped connection cannot touch the next.
  struct Link {
    explicit Link(asio::io_context& io) : pace(io) {}
    enum class Phase { kStartup, kReady };
    enum class Sending { kNothing, kHello, kEntry };
    asio::steady_timer pace;
    Phase phase = Phase::kStartup;
    Sending sending = Sending::kNothing;  // from its write until the pause after it ends
    bool writing = false;
    bool pacing = false;
    bool greeted = false;  // the 210 line came: HELLO lines may be sent
    std::deque<std::string> hellos;
    std::array<char, 4096> input{};
    std::string partial;  // a startup line not yet ended
    std::string output;   // the line being written, with its line end
  };

  Impl(asio::io_context& io, GatewayOptions options, EventLog& log)
      : io(io),
        options(std::move(options)),
        log(log),
        target(HostPortText(this->options.server)),
        version(this->options.version.empty() ? KitVersion() : this->options.version) {}

  void Start();
  void Stop();
  void Send(uint64_t call, std::string line, bool callEnds);

  void Connected(const tcp::endpoint& endpoint);
  void Failed(const Reconnecting::Failure& failure);
  void Read(const std::shared_ptr<Link>& l);
  bool Startup(const std::shared_ptr<Link>& l, size_t n);
  void BecomeReady(const std::shared_ptr<Link>& l);
  void Pump(const std::shared_ptr<Link>& l);
  void Commit(Link& l);
  void Fail(const std::shared_ptr<Link>& l, const std::string& reason);
  bool DropOldestFinished();
  void Counted() { waiting = queue.size(); }

  asio::io_context& io;
  const GatewayOptions options;
  EventLog& log;
  const std::string target;
  const std::string version;
  std::shared_ptr<Reconnecting> connection;
  bool running = false;
  std::shared_ptr<Link> link;
  std::deque<Entry> queue;        // in the order given; the front is the next to send
  std::deque<uint64_t> finished;  // calls whose last line is in the queue, in the order they ended
  std::atomic<bool> ready{false};
  std::atomic<size_t> waiting{0};
};

void NcidGateway::Impl::Start() {
  if (running) return;
  running = true;
  if (!connection) {
    Reconnecting::Options o;
    o.host = options.server.host;
    o.port = options.server.port;
    o.connectLimit = options.connectTimeout;
    o.firstRetry = options.firstRetry;
    o.longestRetry = options.maxRetry;
    Reconnecting::Handlers handlers;
    handlers.connected = [weak = weak_from_this()](const tcp::endpoint& endpoint) {
      if (auto self = weak.lock()) self->Connected(endpoint);
    };
    handlers.failed = [weak = weak_from_this()](const Reconnecting::Failure& failure) {
      if (auto self = weak.lock()) self->Failed(failure);
    };
    connection = std::make_shared<Reconnecting>(io.get_executor(), std::move(o), std::move(handlers));
  }
  log.Write("gateway: connecting to " + target);
  connection->Start();
}

void NcidGateway::Impl::Stop() {
  if (!running) return;
  running = false;
  connection->Stop();
  if (link) {
    link->pace.cancel();
    link.reset();
  }
  ready = false;
  log.Write("gateway: stopped" + (queue.empty() ? std::string() : ", " + Lines(queue.size()) + " not sent"));
}

void NcidGateway::Impl::Send(uint64_t call, std::string line, bool callEnds) {
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  queue.push_back({call, std::move(line), callEnds});
  if (callEnds && std::find(finished.begin(), finished.end(), call) == finished.end()) finished.push_back(call);
  while (finished.size() > options.finishedCallLimit)
    if (!DropOldestFinished()) break;
  Counted();
  if (link) Pump(link);
}

// The call that ended first goes; one still going is never dropped, nor the
// one whose line is being sent.
bool NcidGateway::Impl::DropOldestFinished() {
  const bool busy = link && link->sending == Link::Sending::kEntry;
  const auto victim = std::find_if(finished.begin(), finished.end(),
                                   [&](uint64_t call) { return !(busy && call == queue.front().call); });
  if (victim == finished.end()) return false;
  const uint64_t call = *victim;
  finished.erase(victim);
  const auto first = std::find_if(queue.begin(), queue.end(), [call](const Entry& e) { return e.call == call; });
  const std::string text = first == queue.end() ? std::string() : first->line.substr(0, 80);
  const size_t dropped = std::erase_if(queue, [call](const Entry& e) { return e.call == call; });
  log.Write("gateway: dropped call " + std::to_string(call) + " (" + Lines(dropped) + ", \"" + text +
            "\"): more than " + std::to_string(options.finishedCallLimit) + " finished calls waiting for " + target);
  return true;
}

void NcidGateway::Impl::Connected(const tcp::endpoint& endpoint) {
  auto l = std::make_shared<Link>(io);
  link = l;
  const std::string address = EndpointText(endpoint);
  log.Write("gateway: connected to " + target + (address == target ? std::string() : " (" + address + ")"));
  connection->Arm(options.startupTimeout,
                  "no end of startup (300 line) within " + DurationText(options.startupTimeout));
  Read(l);
}

void NcidGateway::Impl::Read(const std::shared_ptr<Link>& l) {
  connection->Socket().async_read_some(asio::buffer(l->input),
                                       [self = shared_from_this(), l](boost::system::error_code ec, size_t n) {
                                         if (l != self->link) return;
                                         if (ec == asio::error::eof) {
                                           self->Fail(l, "closed by the server");
                                           return;
                                         }
                                         if (ec) {
                                           self->Fail(l, "connection lost (" + ec.message() + ")");
                                           return;
                                         }
                                         // After its startup the server's lines (calls it serves to every
                                         // client) are only read so that they do not pile up.
                                         if (l->phase == Link::Phase::kStartup && !self->Startup(l, n)) return;
                                         self->Read(l);
                                       });
}

// The server's startup: 200 and 210 lines, the HELLO lines' turn, the call
// log's status (the HELLO asked for none), options, then 300. False when the
// connection failed.
bool NcidGateway::Impl::Startup(const std::shared_ptr<Link>& l, size_t n) {
  for (size_t i = 0; i < n && l->phase == Link::Phase::kStartup; ++i) {
    const char c = l->input[i];
    if (c != '\n' && c != '\r') {
      l->partial += c;
      if (l->partial.size() > kMaxServerLine) {
        Fail(l, "not an NCID server (a line of over " + std::to_string(kMaxServerLine) + " bytes)");
        return false;
      }
      continue;
    }
    const std::string line = std::move(l->partial);
    l->partial.clear();
    if (HasCode(line, "210") && !l->greeted) {
      // Right after the 210 line, as the server expects them. The call log
      // is of no use to a gateway; the ident names us in the server's log.
      l->greeted = true;
      l->hellos = {"HELLO: CMD: no_log", "HELLO: IDENT: gateway LineServer " + version};
      Pump(l);
    } else if (HasCode(line, "300")) {
      BecomeReady(l);
    }
  }
  return true;
}

void NcidGateway::Impl::BecomeReady(const std::shared_ptr<Link>& l) {
  l->phase = Link::Phase::kReady;
  connection->Established();
  l->hellos.clear();  // too late for them now
  l->partial.clear();
  l->partial.shrink_to_fit();
  ready = true;
  log.Write("gateway: " + target + " ready" +
            (queue.empty() ? std::string() : ", " + Lines(queue.size()) + " to send"));
  Pump(l);
}

// Writes the next line unless one is being written or its pause is not
// over: one line at a time, each in a write of its own.
void NcidGateway::Impl::Pump(const std::shared_ptr<Link>& l) {
  if (l != link || l->writing || l->pacing) return;
  if (l->phase == Link::Phase::kStartup && !l->hellos.empty()) {
    l->output = l->hellos.front();
    l->sending = Link::Sending::kHello;
  } else if (l->phase == Link::Phase::kReady && !queue.empty()) {
    l->output = queue.front().line;
    l->sending = Link::Sending::kEntry;
  } else {
    return;
  }
  l->output += '\n';
  l->writing = true;
  auto self = shared_from_this();
  asio::async_write(connection->Socket(), asio::buffer(l->output), [self, l](boost::system::error_code ec, size_t) {
    if (l != self->link) return;
    l->writing = false;
    if (ec) {
      self->Fail(l, "connection lost (" + ec.message() + ")");
      return;
    }
    l->pacing = true;
    l->pace.expires_after(self->options.pace);
    l->pace.async_wait([self, l](boost::system::error_code waited) {
      if (waited || l != self->link) return;
      l->pacing = false;
      self->Commit(*l);
      self->Pump(l);
    });
  });
}

// The line written and its pause over with the connection still up: it
// counts as sent. A connection that drops before then sends it again.
void NcidGateway::Impl::Commit(Link& l) {
  if (l.sending == Link::Sending::kHello) {
    if (!l.hellos.empty()) l.hellos.pop_front();
  } else if (l.sending == Link::Sending::kEntry) {
    if (queue.front().ends) std::erase(finished, queue.front().call);
    queue.pop_front();
    Counted();
  }
  l.sending = Link::Sending::kNothing;
}

void NcidGateway::Impl::Fail(const std::shared_ptr<Link>& l, const std::string& reason) {
  if (l == link) connection->Fail(reason);
}

void NcidGateway::Impl::Failed(const Reconnecting::Failure& failure) {
  if (link) {
    link->pace.cancel();
    link.reset();
  }
  ready = false;
  log.Write("gateway: " + std::string(failure.connected ? "disconnected from " : "cannot connect to ") + target + ": " +
            failure.reason + "; " + (queue.empty() ? std::string() : Lines(queue.size()) + " waiting; ") +
            "retrying in " + DurationText(failure.retryIn));
}

NcidGateway::NcidGateway(asio::io_context& io, GatewayOptions options, EventLog& log)
    : impl_(std::make_shared<Impl>(io, std::move(options), log)) {}

NcidGateway::~NcidGateway() { impl_->Stop(); }

void NcidGateway::Start() { impl_->Start(); }
void NcidGateway::Stop() { impl_->Stop(); }
void NcidGateway::Send(uint64_t call, std::string line, bool callEnds) { impl_->Send(call, std::move(line), callEnds); }
bool NcidGateway::Ready() const { return impl_->ready; }
size_t NcidGateway::Waiting() const { return impl_->waiting; }

}  // namespace telo::lineserver
