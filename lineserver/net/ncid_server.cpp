#include "net/ncid_server.h"

#include "net/line_connection.h"

#include "asio_boost.h"
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>

namespace telo::lineserver {

std::string KitVersion() { return TELO_LINESERVER_VERSION; }

namespace {

using asio::ip::tcp;

constexpr int kSendBuffer = 64 * 1024;

std::string Clients(size_t n) { return std::to_string(n) + (n == 1 ? " client" : " clients"); }

}  // namespace

class Session;

struct NcidServer::Impl : std::enable_shared_from_this<NcidServer::Impl> {
  Impl(asio::io_context& io, ServerOptions options, EventLog& log)
      : io(io), options(std::move(options)), log(log), listeners(io, log, "client", "") {}

  void Start();
  void Stop();
  void Broadcast(std::string line);
  void Admit(tcp::socket socket, std::string peer, ConnectionSlot slot);
  void Remove(const Session* session, std::string_view peer, std::string_view reason);

  // The rest of a client's startup after its HELLO lines: the call log (or
  // why there is none), the OPT: lines, the 300 line.
  std::string StartupEnd(bool noLog);
  std::string CallLog();
  void Message(const NcidMessage& message);
  bool TakesGateway(const asio::ip::address& address) const;
  void GatewayLine(const asio::ip::address& address, std::string_view peer, std::string_view line);

  asio::io_context& io;
  const ServerOptions options;
  EventLog& log;
  TcpListeners listeners;
  ConnectionSet<Session> sessions;
  SharedLine greeting;
  bool running = false;
  // By the gateway's address, so that a gateway that reconnects keeps its
  // calls in progress.
  std::map<asio::ip::address, GatewayCalls> gateways;
  calls::CallIds callIds = calls::RandomCallIds();
};

// One client. The read side keeps only the line in progress, and no more
// than that once it ended, so that an idle client costs little more than
// its socket.
class Session final : public LineConnection {
 public:
  Session(std::shared_ptr<NcidServer::Impl> server, tcp::socket socket, std::string peer, ConnectionSlot slot)
      : LineConnection(std::move(socket), std::move(peer), std::move(slot), server->options.clientQueueLines, "client"),
        server_(std::move(server)) {
    const ServerOptions::ClientRate& rate = server_->options.clientRate;
    tokens_ = rate.burst;
  }

  void Begin(const SharedLine& greeting, asio::ip::address address) {
    address_ = address;
    Queue(greeting);
    LineConnection::Begin();
    if (server_->options.helloWait.count() <= 0) {
      EndStartup();
      return;
    }
    helloWait_ = std::make_unique<asio::steady_timer>(server_->io, server_->options.helloWait);
    helloWait_->async_wait(
        [self = std::static_pointer_cast<Session>(shared_from_this())](boost::system::error_code ec) {
          if (!ec && !self->closed()) self->EndStartup();
        });
  }

  // A broadcast line: held until the startup is over, then queued after it.
  // False when more wait than the client may leave untaken.
  bool Deliver(const SharedLine& line) {
    if (!starting_) return Queue(line);
    if (closed()) return true;
    held_.push_back(line);
    return held_.size() <= queueLimit();
  }

  void StopWaiting() { helloWait_.reset(); }

 private:
  bool Consume(std::string_view chars) override {
    for (const char c : chars) {
      // CR LF ends one line, not a line and an empty one: an empty line
      // would end the wait for HELLO lines.
      const bool crLf = c == '\n' && afterCr_;
      afterCr_ = c == '\r';
      if (crLf) continue;
      if (c == '\n' || c == '\r') {
        const std::string line = std::move(line_);
        line_.clear();
        if (!Take(line) || closed()) return false;
        continue;
      }
      line_ += c;
      if (line_.size() > NcidServer::kMaxClientLine) {
        Close("line too long (over " + std::to_string(NcidServer::kMaxClientLine) + " bytes)");
        return false;
      }
    }
    // What an idle client keeps: a long line's buffer goes with it.
    if (line_.empty() && line_.capacity() > 64) std::string().swap(line_);
    return !closed();
  }

  // One whole line; false when it closed the connection.
  bool Take(std::string_view line) {
    if (!Admitted()) return !closed();
    if (starting_) {
      if (const auto hello = ParseHello(line)) {
        if (hello->kind == Hello::Kind::kIdent)
          server_->log.WriteRepeatable("client ident", "client " + peer() + " is " + PeerText(hello->text));
        else if (hello->text == kNoLogCommand)
          noLog_ = true;
        return true;
      }
      EndStartup();
      if (closed()) return false;
    }
    static constexpr std::string_view kGoodbye = "GOODBYE";
    if (line == kGoodbye) {
      Close("said GOODBYE");
      return false;
    }
    if (const auto answer = AnswerTo(line)) {
      if (!Queue(std::make_shared<const std::string>(*answer + '\n'))) Close(TooSlow());
    } else if (server_->options.requests && (line.starts_with("REQ:") || line.starts_with("WRK:"))) {
      if (IsReread(line) && !RereadDue()) return !closed();
      std::string answer;
      for (const std::string& l : server_->options.requests(line)) answer += l + '\n';
      if (!answer.empty() && !Queue(std::make_shared<const std::string>(std::move(answer)))) Close(TooSlow());
    } else if (line.starts_with("MSG:")) {
      if (const auto message = ParseMessage(line, server_->options.clock())) server_->Message(*message);
    } else if ((IsGatewayCallLine(line) || line.starts_with("NOT:")) && server_->TakesGateway(address_)) {
      server_->GatewayLine(address_, peer(), line);
    }
    return !closed();
  }

  // The client's lines within its rate (a token bucket); one past it is
  // dropped, and a client that keeps sending far past it is closed.
  bool Admitted() {
    const ServerOptions::ClientRate& rate = server_->options.clientRate;
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - refilled_).count();
    refilled_ = now;
    tokens_ = std::min(rate.burst, tokens_ + elapsed * rate.perSecond);
    if (tokens_ >= 1) {
      tokens_ -= 1;
      return true;
    }
    if (now - dropWindow_ >= std::chrono::seconds(1)) {
      dropWindow_ = now;
      dropped_ = 0;
    }
    if (dropped_++ == 0 && !throttled_) {
      throttled_ = true;
      server_->log.WriteRepeatable("client throttled", "client " + peer() + " sends more than " +
                                                           std::to_string(static_cast<long>(rate.perSecond)) +
                                                           " lines a second: lines dropped");
    }
    if (dropped_ > rate.dropLimit)
      Close("too many lines (over " + std::to_string(rate.dropLimit) + " dropped within a second)");
    return false;
  }

  // REQ: REREAD reads the whole call log: one a second for each client, so
  // that a client repeating it cannot hold the network's thread. NCID's
  // clients send it when their user asks.
  static bool IsReread(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    return line == "REQ: REREAD";
  }
  bool RereadDue() {
    const auto now = std::chrono::steady_clock::now();
    if (reread_ && now - *reread_ < std::chrono::seconds(1)) {
      server_->log.WriteRepeatable("client reread dropped",
                                   "client " + peer() + ": REQ: REREAD again within a second, not answered");
      return false;
    }
    reread_ = now;
    return true;
  }

  void EndStartup() {
    if (!starting_) return;
    starting_ = false;
    helloWait_.reset();
    bool fits = Queue(std::make_shared<const std::string>(server_->StartupEnd(noLog_)));
    for (const SharedLine& line : held_) fits = Queue(line) && fits;
    std::vector<SharedLine>().swap(held_);
    if (!fits) Close(TooSlow());
  }

  void OnClosed(std::string_view reason) override {
    helloWait_.reset();
    server_->Remove(this, peer(), reason);
  }

  std::shared_ptr<NcidServer::Impl> server_;
  asio::ip::address address_;
  std::string line_;
  bool afterCr_ = false;
  // The startup: the wait for HELLO lines and the lines broadcast meanwhile.
  bool starting_ = true;
  bool noLog_ = false;
  std::unique_ptr<asio::steady_timer> helloWait_;
  std::vector<SharedLine> held_;
  // The rate: tokens left and when they were counted, lines dropped within
  // the current second.
  double tokens_ = 0;
  std::chrono::steady_clock::time_point refilled_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point dropWindow_{};
  size_t dropped_ = 0;
  bool throttled_ = false;
  std::optional<std::chrono::steady_clock::time_point> reread_;  // the last one answered
};

void NcidServer::Impl::Start() {
  if (running) return;
  std::vector<tcp::endpoint> wanted = options.listen;
  if (wanted.empty()) wanted.push_back(ParseListenEndpoint("0.0.0.0:3333"));
  listeners.Open(wanted);
  std::string text;
  for (const std::string& line :
       StartupLines(options.version.empty() ? KitVersion() : options.version, static_cast<bool>(options.requests)))
    text += line + '\n';
  greeting = std::make_shared<const std::string>(std::move(text));
  running = true;
  listeners.Accept(options.allow, options.limits,
                   [self = shared_from_this()](tcp::socket socket, std::string peer, ConnectionSlot slot) {
                     self->Admit(std::move(socket), std::move(peer), std::move(slot));
                   });
}

void NcidServer::Impl::Stop() {
  if (!running) return;
  running = false;
  listeners.Close();
  const auto closing = sessions.TakeAll();
  for (const auto& session : closing) {
    session->StopWaiting();
    session->Shutdown();
  }
  log.Write("server stopped" + (closing.empty() ? std::string() : ", " + Clients(closing.size()) + " disconnected"));
}

void NcidServer::Impl::Admit(tcp::socket socket, std::string peer, ConnectionSlot slot) {
  // NCID lines are short and few: a modest send buffer holds hundreds of
  // them, and a client that stopped reading is found out (and dropped) after
  // that much rather than after the megabytes the system would let it grow.
  boost::system::error_code ec;
  socket.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ec);
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  const asio::ip::address address = ec ? asio::ip::address() : Unmapped(remote.address());
  auto session = std::make_shared<Session>(shared_from_this(), std::move(socket), peer, std::move(slot));
  sessions.Add(session);
  log.WriteRepeatable("client connected", "client " + peer + " connected (" + Clients(sessions.size()) + ")");
  session->Begin(greeting, address);
}

void NcidServer::Impl::Remove(const Session* session, std::string_view peer, std::string_view reason) {
  const std::shared_ptr<Session> keep = sessions.Remove(session);
  if (!keep) return;
  log.WriteRepeatable("client disconnected", "client " + std::string(peer) + " disconnected: " + std::string(reason) +
                                                 " (" + Clients(sessions.size()) + ")");
}

void NcidServer::Impl::Broadcast(std::string line) {
  if (!running) return;
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  line += '\n';
  const auto shared = std::make_shared<const std::string>(std::move(line));
  std::vector<std::shared_ptr<Session>> slow;
  for (const auto& session : sessions.all())
    if (!session->Deliver(shared)) slow.push_back(session);
  for (const auto& session : slow) session->Close(session->TooSlow());
}

std::string NcidServer::Impl::StartupEnd(bool noLog) {
  std::string text = noLog ? std::string("251 Call log not sent\n") : CallLog();
  for (const std::string& option : options.startupOptions) text += "OPT: " + option + '\n';
  return text + "300 End of connection startup\n";
}

std::string NcidServer::Impl::CallLog() {
  if (!options.callLog) return "251 Call log not sent\n";
  const size_t limit = options.callLogLimit;
  std::vector<std::string> lines;
  try {
    lines = options.callLog(limit == SIZE_MAX ? limit : limit + 1);
  } catch (const std::exception& e) {
    log.WriteRepeatable("call log failed", std::string("call log not sent: ") + e.what());
    return "251 Call log not sent\n";
  }
  if (lines.empty()) return "252 Call log empty\n";
  const size_t left = lines.size() > limit ? lines.size() - limit : 0;
  std::string text;
  for (size_t i = left; i < lines.size(); ++i) {
    std::replace_if(
        lines[i].begin(), lines[i].end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    text += lines[i] + '\n';
  }
  text += "250 End of call log\n";
  if (left > 0)
    text += ServerMessage("Call log: the last " + std::to_string(limit) + " lines sent, older ones left out",
                          options.clock())
                .Text() +
            '\n';
  return text;
}

void NcidServer::Impl::Message(const NcidMessage& message) {
  if (options.onMessage) options.onMessage(message);
  Broadcast(message.Text());
}

bool NcidServer::Impl::TakesGateway(const asio::ip::address& address) const {
  return !options.gatewaysFrom || options.gatewaysFrom->Allows(address);
}

void NcidServer::Impl::GatewayLine(const asio::ip::address& address, std::string_view peer, std::string_view line) {
  const LocalTime now = options.clock();
  if (line.starts_with("NOT:")) {
    if (const auto message = ParseMessage(line, now)) Message(*message);
    return;
  }
  auto it = gateways.find(address);
  if (it == gateways.end()) {
    // Addresses without calls in progress are forgotten first: a gateway's
    // calls outlive its connection, not the table.
    std::erase_if(gateways, [](const auto& g) { return g.second.InProgress() == 0; });
    it = gateways.emplace(address, GatewayCalls(address.to_string(), callIds)).first;
  }
  std::string problem;
  const auto update = it->second.Take(line, now, &problem);
  if (!update) {
    log.WriteRepeatable("gateway line ignored", "client " + std::string(peer) + ": gateway line ignored (" + problem +
                                                    "): " + PeerText(PrintableText(line)));
    return;
  }
  if (options.gatewayCalls == nullptr) return;
  if (update->forgotten) options.gatewayCalls->OnGatewayCall(*update->forgotten, calls::CallEvent::kEnded);
  for (const calls::CallEvent event : update->events) options.gatewayCalls->OnGatewayCall(update->call, event);
}

NcidServer::NcidServer(asio::io_context& io, ServerOptions options, EventLog& log)
    : impl_(std::make_shared<Impl>(io, std::move(options), log)) {}

NcidServer::~NcidServer() { impl_->Stop(); }

void NcidServer::Start() { impl_->Start(); }
void NcidServer::Stop() { impl_->Stop(); }
void NcidServer::Broadcast(std::string line) { impl_->Broadcast(std::move(line)); }

std::vector<std::string> NcidServer::StartupEnd() const {
  const std::string text = impl_->StartupEnd(false);
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

std::vector<asio::ip::tcp::endpoint> NcidServer::LocalEndpoints() const { return impl_->listeners.Endpoints(); }

size_t NcidServer::ClientCount() const { return impl_->sessions.Count(); }

std::vector<std::string> NcidServer::StartupLines(std::string_view version, bool servesRequests) {
  // The server line's version is its last word, as clients read it. The API
  // line claims what the server honours: HELLO lines (1.5), feature set 2
  // (gateways' lines are taken, their line types (OUT:, END:) sent, and
  // REQ: YO answered), and set 3 where client jobs are served.
  return {"200 Server: LineServer " + std::string(version),
          servesRequests ? "210 API 1.5 Feature Set 1 2 3" : "210 API 1.5 Feature Set 1 2"};
}

}  // namespace telo::lineserver
