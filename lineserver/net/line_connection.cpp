#include "net/line_connection.h"

#include "tcp_tuning.h"

#include "asio_boost.h"
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <span>
#include <stdexcept>

namespace telo::lineserver {
namespace {

using asio::ip::tcp;

// Lines handed to the system in one write when a peer has fallen behind.
constexpr size_t kGather = 16;

// The pause before accepting again after an accept failed (no descriptor or
// no memory left): short, so that peers are accepted soon after a
// connection closes, yet no busy loop.
constexpr std::chrono::milliseconds kAcceptRetry{250};

// An IPv6 endpoint takes IPv4 peers as well, unless an IPv4 endpoint on the
// same port is listed too (they could not both be bound otherwise). Set
// either way, because the systems' defaults differ.
bool V6Only(const tcp::endpoint& endpoint, const std::vector<tcp::endpoint>& all) {
  return endpoint.port() != 0 && std::any_of(all.begin(), all.end(), [&](const tcp::endpoint& other) {
           return other.address().is_v4() && other.port() == endpoint.port();
         });
}

// The first `n` (at most kGather) of `lines`, the first from byte `offset`,
// as one write's buffers.
struct Gathered {
  std::array<asio::const_buffer, kGather> buffers;
  size_t count = 0;
  size_t bytes = 0;
  std::span<const asio::const_buffer> span() const { return {buffers.data(), count}; }
};

template <typename Lines>
Gathered Gather(const Lines& lines, size_t n, size_t offset) {
  Gathered g;
  g.count = std::min(n, kGather);
  for (size_t i = 0; i < g.count; ++i) {
    g.buffers[i] = asio::buffer(*lines[i]) + (i == 0 ? offset : 0);
    g.bytes += g.buffers[i].size();
  }
  return g;
}

}  // namespace

struct TcpListeners::State : std::enable_shared_from_this<TcpListeners::State> {
  struct Listener {
    explicit Listener(asio::io_context& io) : acceptor(io), retry(io) {}
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    tcp::endpoint local;
    size_t failures = 0;  // accepts that failed since the last that worked
  };

  State(asio::io_context& io, EventLog& log, std::string peerNoun, std::string logPrefix)
      : io(io), log(log), peerNoun(std::move(peerNoun)), logPrefix(std::move(logPrefix)) {}

  void Accept(Listener& listener) {
    listener.acceptor.async_accept(
        [self = shared_from_this(), &listener](boost::system::error_code ec, tcp::socket socket) {
          if (!self->accepting) return;
          if (ec) {
            if (ec == asio::error::operation_aborted) return;
            // Out of descriptors or memory: accepting again at once would fail
            // again at once. Told once, until an accept works again.
            if (listener.failures++ == 0)
              self->log.Write("cannot accept a " + self->peerNoun + " on " + EndpointText(listener.local) + ": " +
                              ec.message() + "; trying again every " + std::to_string(kAcceptRetry.count()) + " ms");
            listener.retry.expires_after(kAcceptRetry);
            listener.retry.async_wait([self, &listener](boost::system::error_code waited) {
              if (!waited && self->accepting) self->Accept(listener);
            });
            return;
          }
          if (listener.failures > 0) {
            self->log.Write(self->logPrefix + "accepting on " + EndpointText(listener.local) + " again after " +
                            std::to_string(listener.failures) + " failed attempts");
            listener.failures = 0;
          }
          self->Admit(std::move(socket));
          self->Accept(listener);
        });
  }

  // Connections open now, within one limit.
  struct Count {
    size_t open = 0;
    bool full = false;   // a peer was refused, and the limit has not eased since
    size_t refused = 0;  // peers refused since the first, which was logged
  };

  void Admit(tcp::socket socket) {
    boost::system::error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) return;  // gone before it was seen
    std::string peer = EndpointText(remote);
    if (!allow.Allows(remote.address())) {
      socket.close(ec);
      log.WriteRepeatable(peerNoun + " refused", peerNoun + " " + peer + " refused: not in the allow list");
      return;
    }
    const asio::ip::address address = Unmapped(remote.address());
    const auto known = byAddress.find(address);
    if (known != byAddress.end() && known->second.open >= limits.perAddress) {
      Refuse(
          socket, peer, known->second,
          "the limit of " + std::to_string(limits.perAddress) + " per address is reached for " + address.to_string());
      return;
    }
    if (all.open >= limits.total) {
      Refuse(socket, peer, all, "the limit of " + std::to_string(limits.total) + " at once is reached");
      return;
    }
    ++byAddress[address].open;
    ++all.open;
    TuneConnection(socket);
    admit(std::move(socket), std::move(peer), ConnectionSlot([weak = weak_from_this(), address] {
            if (const auto self = weak.lock()) self->Release(address);
          }));
  }

  // Closed at once; only the first refusal of a limit reached is logged, so
  // that a peer that keeps trying cannot fill the log.
  void Refuse(tcp::socket& socket, const std::string& peer, Count& count, const std::string& why) {
    boost::system::error_code ignored;
    socket.close(ignored);
    if (count.full) {
      ++count.refused;
      return;
    }
    count.full = true;
    count.refused = 0;
    log.Write(peerNoun + " " + peer + " refused: " + why + " (more are refused without a line until one leaves)");
  }

  void Release(const asio::ip::address& address) {
    Ease(all, limits.total, peerNoun + "s");
    const auto it = byAddress.find(address);
    if (it == byAddress.end()) return;
    Ease(it->second, limits.perAddress, peerNoun + "s from " + address.to_string());
    if (it->second.open == 0) byAddress.erase(it);
  }

  void Ease(Count& count, size_t limit, const std::string& who) {
    if (count.open > 0) --count.open;
    if (!count.full || count.open >= limit) return;
    if (count.refused > 0 && accepting)
      log.Write(who + " accepted again; " + std::to_string(count.refused) + " more refused meanwhile");
    count.full = false;
    count.refused = 0;
  }

  asio::io_context& io;
  EventLog& log;
  const std::string peerNoun;
  const std::string logPrefix;
  // Never shrinks while the State lives: pending accepts refer to their
  // listener.
  std::vector<std::unique_ptr<Listener>> listeners;
  AllowList allow = AllowList::Default();
  TcpListeners::Admit admit;
  bool accepting = false;
  ConnectionLimits limits;
  Count all;
  std::map<asio::ip::address, Count> byAddress;  // only addresses with connections open

  mutable std::mutex endpointsMutex;
  std::vector<tcp::endpoint> endpoints;
};

TcpListeners::TcpListeners(asio::io_context& io, EventLog& log, std::string peerNoun, std::string logPrefix)
    : state_(std::make_shared<State>(io, log, std::move(peerNoun), std::move(logPrefix))) {}

TcpListeners::~TcpListeners() { Close(); }

void TcpListeners::Open(const std::vector<tcp::endpoint>& wanted) {
  State& s = *state_;
  std::vector<std::unique_ptr<State::Listener>> opened;
  for (const tcp::endpoint& endpoint : wanted) {
    auto listener = std::make_unique<State::Listener>(s.io);
    tcp::acceptor& acceptor = listener->acceptor;
    boost::system::error_code ec;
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
  {
    std::lock_guard lock(s.endpointsMutex);
    s.endpoints.clear();
    for (const auto& listener : opened) s.endpoints.push_back(listener->local);
  }
  for (auto& listener : opened) {
    s.log.Write(s.logPrefix + "listening on " + EndpointText(listener->local));
    s.listeners.push_back(std::move(listener));
  }
}

void TcpListeners::Accept(AllowList allow, ConnectionLimits limits, Admit admit) {
  State& s = *state_;
  s.allow = std::move(allow);
  s.limits = limits;
  s.admit = std::move(admit);
  s.accepting = true;
  for (auto& listener : s.listeners) s.Accept(*listener);
}

void TcpListeners::Close() {
  State& s = *state_;
  s.accepting = false;
  for (auto& listener : s.listeners) {
    boost::system::error_code ignored;
    listener->acceptor.close(ignored);
    listener->retry.cancel();
  }
  // The admit function may hold its owner; a pending accept that completes
  // later finds `accepting` false and never calls it.
  s.admit = nullptr;
}

std::vector<tcp::endpoint> TcpListeners::Endpoints() const {
  std::lock_guard lock(state_->endpointsMutex);
  return state_->endpoints;
}

LineConnection::LineConnection(tcp::socket socket, std::string peer, ConnectionSlot slot, size_t queueLimit,
                               const char* peerNoun)
    : socket_(std::move(socket)),
      peer_(std::move(peer)),
      slot_(std::move(slot)),
      queueLimit_(queueLimit),
      peerNoun_(peerNoun) {
  // Lines are handed to the system at once, as far as it takes them.
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
}

void LineConnection::Begin() { Read(); }

bool LineConnection::Queue(const SharedLine& line) {
  if (closed_ || broken_) return true;
  if (queue_.empty()) {
    // Nothing waits: the line goes to the system straight from the caller's
    // handle, and is kept only if the system refuses some of it. This is the
    // path of every line to a peer that keeps up.
    boost::system::error_code ec;
    const size_t took = socket_.write_some(asio::buffer(*line), ec);
    const bool refused = ec == asio::error::would_block || ec == asio::error::try_again;
    if (ec && !refused) {
      Lost(ec);
      return true;
    }
    if (!refused && took == line->size()) return true;
    queue_.push_back(line);
    sent_ = refused ? 0 : took;
    WaitForRoom();
  } else {
    queue_.push_back(line);
    Flush();
  }
  // Only what the system refused waits: a peer is behind when it leaves
  // that much untaken, however many lines the server posted at once.
  return queue_.size() <= queueLimit_;
}

void LineConnection::Close(std::string_view reason) {
  if (closed_) return;
  Shutdown();
  OnClosed(reason);
}

void LineConnection::Shutdown() {
  closed_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);
  slot_.Release();
}

void LineConnection::Lost(const boost::system::error_code& ec) {
  // Not closed here: a broadcast may be walking the owner's list of
  // connections, which the close changes.
  broken_ = true;
  queue_.clear();
  asio::post(socket_.get_executor(),
             [self = shared_from_this(), reason = "connection lost (" + ec.message() + ")"] { self->Close(reason); });
}

void LineConnection::Flush() {
  while (!queue_.empty()) {
    const Gathered g = Gather(queue_, queue_.size(), sent_);
    boost::system::error_code ec;
    const size_t took = socket_.write_some(g.span(), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      WaitForRoom();
      return;
    }
    if (ec) {
      Lost(ec);
      return;
    }
    // What the system took leaves the queue; a line it took in part stays
    // first, the rest of it to go next.
    for (size_t written = took; written > 0;) {
      const size_t rest = queue_.front()->size() - sent_;
      if (written < rest) {
        sent_ += written;
        break;
      }
      written -= rest;
      sent_ = 0;
      queue_.pop_front();
    }
    if (took < g.bytes) break;  // the send buffer is full
  }
  if (!queue_.empty()) WaitForRoom();
}

void LineConnection::WaitForRoom() {
  if (waiting_) return;
  waiting_ = true;
  socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](boost::system::error_code ec) {
    self->waiting_ = false;
    if (self->closed_ || self->broken_) return;
    if (ec) {
      self->Close("connection lost (" + ec.message() + ")");
      return;
    }
    self->Flush();
  });
}

void LineConnection::Read() {
  socket_.async_read_some(asio::buffer(input_), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
    if (self->closed_) return;
    if (ec == asio::error::eof) {
      self->Close(std::string("closed by the ") + self->peerNoun_);
    } else if (ec) {
      self->Close("connection lost (" + ec.message() + ")");
    } else if (self->Consume(std::string_view(self->input_.data(), n))) {
      self->Read();
    }
  });
}

}  // namespace telo::lineserver
