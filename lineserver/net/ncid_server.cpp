#include "ncid_server.h"

#include "tcp_tuning.h"

#include <asio/ip/v6_only.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

namespace telo::lineserver {

std::string KitVersion() { return TELO_LINESERVER_VERSION; }

namespace {

using asio::ip::tcp;
// One text for every client: a broadcast line is made once and shared by
// the queues of all clients, however many there are.
using SharedLine = std::shared_ptr<const std::string>;

// Lines handed to the system in one write when a client has fallen behind.
constexpr size_t kGather = 16;
constexpr int kSendBuffer = 64 * 1024;

// An IPv6 endpoint takes IPv4 clients as well, unless an IPv4 endpoint on
// the same port is listed too (they could not both be bound otherwise). Set
// either way, because the systems' defaults differ.
bool V6Only(const tcp::endpoint& endpoint, const std::vector<tcp::endpoint>& all) {
  return endpoint.port() != 0 && std::any_of(all.begin(), all.end(), [&](const tcp::endpoint& other) {
           return other.address().is_v4() && other.port() == endpoint.port();
         });
}

std::string Clients(size_t n) { return std::to_string(n) + (n == 1 ? " client" : " clients"); }

}  // namespace

class Session;

struct NcidServer::Impl : std::enable_shared_from_this<NcidServer::Impl> {
  struct Listener {
    explicit Listener(asio::io_context& io) : acceptor(io), retry(io) {}
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    tcp::endpoint local;
  };

  Impl(asio::io_context& io, ServerOptions options, EventLog& log) : io(io), options(std::move(options)), log(log) {}

  void Start();
  void Stop();
  void Broadcast(std::string line);
  void Accept(Listener& listener);
  void Admit(tcp::socket socket);
  void Remove(const Session* session, std::string_view peer, std::string_view reason);

  asio::io_context& io;
  const ServerOptions options;
  EventLog& log;
  // Never shrinks while the Impl lives: pending accepts refer to their
  // listener.
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<std::shared_ptr<Session>> sessions;
  SharedLine greeting;
  bool running = false;

  mutable std::mutex endpointsMutex;
  std::vector<tcp::endpoint> endpoints;
  std::atomic<size_t> clientCount{0};
};

// One client. Lines wait in its queue until its connection takes them; the
// queue holds pointers to the shared lines, and the read side keeps no line
// at all, only how long the current one is and its first bytes, so that an
// idle client costs little more than its socket.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<NcidServer::Impl> server, tcp::socket socket, std::string peer)
      : server_(std::move(server)), socket_(std::move(socket)), peer_(std::move(peer)) {}

  void Begin(const SharedLine& greeting) {
    Queue(greeting);
    Read();
  }

  // False when the client already has as many lines waiting as it may.
  bool Queue(const SharedLine& line) {
    if (closed_) return true;
    if (queue_.size() >= server_->options.clientQueueLines) return false;
    queue_.push_back(line);
    if (writing_ == 0) Write();
    return true;
  }

  // Ends the connection and says why in the log.
  void Close(std::string_view reason) {
    if (closed_) return;
    Shutdown();
    server_->Remove(this, peer_, reason);
  }

  // Ends the connection without a word: the server is stopping.
  void Shutdown() {
    closed_ = true;
    std::error_code ignored;
    socket_.close(ignored);
  }

 private:
  void Write() {
    const size_t n = std::min(queue_.size(), kGather);
    writing_ = n;
    auto done = [self = shared_from_this()](std::error_code ec, size_t) { self->Written(ec); };
    if (n == 1) {
      asio::async_write(socket_, asio::buffer(*queue_.front()), std::move(done));
    } else {
      std::array<asio::const_buffer, kGather> buffers{};
      for (size_t i = 0; i < n; ++i) buffers[i] = asio::buffer(*queue_[i]);
      asio::async_write(socket_, buffers, std::move(done));
    }
  }

  void Written(std::error_code ec) {
    if (closed_) return;
    if (ec) {
      Close("connection lost (" + ec.message() + ")");
      return;
    }
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(writing_));
    writing_ = 0;
    if (!queue_.empty()) Write();
  }

  void Read() {
    socket_.async_read_some(asio::buffer(input_), [self = shared_from_this()](std::error_code ec, size_t n) {
      if (self->closed_) return;
      if (ec == asio::error::eof) {
        self->Close("closed by the client");
      } else if (ec) {
        self->Close("connection lost (" + ec.message() + ")");
      } else if (self->Consume(n)) {
        self->Read();
      }
    });
  }

  // Client lines (HELLO:, blank keep-alives, anything) are not acted on,
  // except that an over-long one ends the connection and a GOODBYE line
  // closes it as the client asked. False when the connection was closed.
  bool Consume(size_t n) {
    static constexpr std::string_view kGoodbye = "GOODBYE";
    for (size_t i = 0; i < n; ++i) {
      const char c = input_[i];
      if (c == '\n' || c == '\r') {
        if (lineLength_ == kGoodbye.size() && std::string_view(head_.data(), kGoodbye.size()) == kGoodbye) {
          Close("said GOODBYE");
          return false;
        }
        lineLength_ = 0;
        continue;
      }
      if (lineLength_ < head_.size()) head_[lineLength_] = c;
      if (++lineLength_ > NcidServer::kMaxClientLine) {
        Close("line too long (over " + std::to_string(NcidServer::kMaxClientLine) + " bytes)");
        return false;
      }
    }
    return true;
  }

  std::shared_ptr<NcidServer::Impl> server_;
  tcp::socket socket_;
  std::string peer_;
  std::deque<SharedLine> queue_;  // its first `writing_` lines are being written
  size_t writing_ = 0;
  std::array<char, 128> input_{};
  std::array<char, 8> head_{};
  size_t lineLength_ = 0;
  bool closed_ = false;
};

void NcidServer::Impl::Start() {
  if (running) return;
  std::vector<tcp::endpoint> wanted = options.listen;
  if (wanted.empty()) wanted.push_back(ParseListenEndpoint("0.0.0.0:3333"));
  std::vector<std::unique_ptr<Listener>> opened;
  for (const tcp::endpoint& endpoint : wanted) {
    auto listener = std::make_unique<Listener>(io);
    tcp::acceptor& acceptor = listener->acceptor;
    std::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(V6Only(endpoint, wanted)), ec);
#ifdef _WIN32
    // Windows lets another program bind a port in use unless told not to.
    if (!ec) acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
#else
    // A restarted server can listen again while its old connections linger.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) listener->local = acceptor.local_endpoint(ec);
    if (ec) throw std::runtime_error("cannot listen on " + EndpointText(endpoint) + ": " + ec.message());
    opened.push_back(std::move(listener));
  }
  std::string text;
  for (const std::string& line : StartupLines(options.version.empty() ? KitVersion() : options.version))
    text += line + '\n';
  greeting = std::make_shared<const std::string>(std::move(text));
  {
    std::lock_guard lock(endpointsMutex);
    endpoints.clear();
    for (const auto& listener : opened) endpoints.push_back(listener->local);
  }
  running = true;
  for (auto& listener : opened) {
    log.Write("listening on " + EndpointText(listener->local));
    listeners.push_back(std::move(listener));
    Accept(*listeners.back());
  }
}

void NcidServer::Impl::Stop() {
  if (!running) return;
  running = false;
  for (auto& listener : listeners) {
    std::error_code ignored;
    listener->acceptor.close(ignored);
    listener->retry.cancel();
  }
  const auto closing = std::move(sessions);
  sessions.clear();
  clientCount = 0;
  for (const auto& session : closing) session->Shutdown();
  log.Write("server stopped" + (closing.empty() ? std::string() : ", " + Clients(closing.size()) + " disconnected"));
}

void NcidServer::Impl::Accept(Listener& listener) {
  listener.acceptor.async_accept([self = shared_from_this(), &listener](std::error_code ec, tcp::socket socket) {
    if (!self->running) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      // Out of descriptors or memory: accepting again at once would fail
      // again at once.
      self->log.Write("cannot accept a client on " + EndpointText(listener.local) + ": " + ec.message() +
                      "; trying again in a second");
      listener.retry.expires_after(std::chrono::seconds(1));
      listener.retry.async_wait([self, &listener](std::error_code waited) {
        if (!waited && self->running) self->Accept(listener);
      });
      return;
    }
    self->Admit(std::move(socket));
    self->Accept(listener);
  });
}

void NcidServer::Impl::Admit(tcp::socket socket) {
  std::error_code ec;
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) return;  // gone before it was seen
  std::string peer = EndpointText(remote);
  if (!options.allow.Allows(remote.address())) {
    socket.close(ec);
    log.Write("client " + peer + " refused: not in the allow list");
    return;
  }
  TuneConnection(socket);
  // NCID lines are short and few: a modest send buffer holds hundreds of
  // them, and a client that stopped reading is found out (and dropped) after
  // that much rather than after the megabytes the system would let it grow.
  socket.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ec);
  auto session = std::make_shared<Session>(shared_from_this(), std::move(socket), peer);
  sessions.push_back(session);
  clientCount = sessions.size();
  log.Write("client " + peer + " connected (" + Clients(sessions.size()) + ")");
  session->Begin(greeting);
}

void NcidServer::Impl::Remove(const Session* session, std::string_view peer, std::string_view reason) {
  const auto it = std::find_if(sessions.begin(), sessions.end(), [&](const auto& s) { return s.get() == session; });
  if (it == sessions.end()) return;
  // Dropped from the list last: it may hold the last reference.
  const std::shared_ptr<Session> keep = std::move(*it);
  sessions.erase(it);
  clientCount = sessions.size();
  log.Write("client " + std::string(peer) + " disconnected: " + std::string(reason) + " (" + Clients(sessions.size()) +
            ")");
}

void NcidServer::Impl::Broadcast(std::string line) {
  if (!running) return;
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  line += '\n';
  const auto shared = std::make_shared<const std::string>(std::move(line));
  std::vector<std::shared_ptr<Session>> slow;
  for (const auto& session : sessions)
    if (!session->Queue(shared)) slow.push_back(session);
  for (const auto& session : slow)
    session->Close("too slow (" + std::to_string(options.clientQueueLines) + " lines waiting)");
}

NcidServer::NcidServer(asio::io_context& io, ServerOptions options, EventLog& log)
    : impl_(std::make_shared<Impl>(io, std::move(options), log)) {}

NcidServer::~NcidServer() { impl_->Stop(); }

void NcidServer::Start() { impl_->Start(); }
void NcidServer::Stop() { impl_->Stop(); }
void NcidServer::Broadcast(std::string line) { impl_->Broadcast(std::move(line)); }

std::vector<asio::ip::tcp::endpoint> NcidServer::LocalEndpoints() const {
  std::lock_guard lock(impl_->endpointsMutex);
  return impl_->endpoints;
}

size_t NcidServer::ClientCount() const { return impl_->clientCount; }

std::vector<std::string> NcidServer::StartupLines(std::string_view version) {
  // The server line's version is its last word, as clients read it. The API
  // line claims what the greeting and the lines honour: HELLO lines (1.5)
  // are accepted, and the line types of feature set 2 (OUT:, END:) are
  // sent; no call log is kept, so none is sent.
  return {"200 Server: LineServer " + std::string(version), "210 API: 1.5 Feature Set 1 2", "251 Call log not sent",
          "300 End of connection startup"};
}

}  // namespace telo::lineserver
