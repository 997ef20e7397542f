#pragma once

// What the line server's two endpoints (NCID and the relay) share: listening
// on a set of endpoints and admitting only peers of the allow list, and one
// connection that sends lines through a bounded queue and reads whatever its
// peer sends.

#include "net/address.h"
#include "net/event_log.h"

#include "asio_boost.h"
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telo::lineserver {

// One text for every peer: a line is made once and shared by the queues of
// all peers, however many there are.
using SharedLine = std::shared_ptr<const std::string>;

// How many peers of one endpoint kind may be connected at once, in all and
// from one address (an IPv4 client of an IPv6 endpoint counts as its IPv4
// address). Past either, a new peer is closed at accept: one peer on the
// allow list cannot take every descriptor, and the others keep being
// accepted.
struct ConnectionLimits {
  size_t total = 1000;
  size_t perAddress = 64;
};

// A place among the connections TcpListeners counts, held by one connection
// and given back when it closes (or goes).
// Runs on the io_context's thread.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  explicit ConnectionSlot(std::function<void()> release) : release_(std::move(release)) {}
  ~ConnectionSlot() { Release(); }
  ConnectionSlot(ConnectionSlot&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  ConnectionSlot& operator=(ConnectionSlot&& other) noexcept {
    if (this != &other) {
      Release();
      release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
  }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  // Gives the place back (once).
  void Release() {
    if (auto release = std::exchange(release_, nullptr)) release();
  }

 private:
  std::function<void()> release_;
};

// The listening sockets of one endpoint kind. Everything but Endpoints runs
// on the io_context's thread (or before it runs).
class TcpListeners {
 public:
  // `peerNoun` names a peer in the log ("client", "kit"); `logPrefix` goes
  // before "listening on" ("", "relay ").
  TcpListeners(asio::io_context& io, EventLog& log, std::string peerNoun, std::string logPrefix);
  ~TcpListeners();
  TcpListeners(const TcpListeners&) = delete;
  TcpListeners& operator=(const TcpListeners&) = delete;

  // Binds every endpoint (an IPv6 one takes IPv4 peers too unless an IPv4
  // endpoint shares its port). Throws std::runtime_error ("cannot listen on
  // 0.0.0.0:3333: Address already in use") when one cannot be bound; then
  // none stays open.
  void Open(const std::vector<asio::ip::tcp::endpoint>& wanted);
  // Accepts on every endpoint until Close. A peer outside `allow` is closed
  // at once and logged. So is one past `limits`: the first refusal is
  // logged, the others are counted and told in one line once that limit
  // admits peers again. Every other peer is tuned (tcp_tuning.h) and handed
  // to `admit` with its address as the log shows it and its slot, which its
  // connection holds while it is open.
  using Admit = std::function<void(asio::ip::tcp::socket, std::string peer, ConnectionSlot slot)>;
  void Accept(AllowList allow, ConnectionLimits limits, Admit admit);
  void Close();

  // The bound endpoints, in the order given to Open; from any thread.
  std::vector<asio::ip::tcp::endpoint> Endpoints() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// One peer's connection. Lines go to the system as they come; those it
// cannot take yet wait in a bounded queue. The read side hands what arrives
// to Consume. Runs on the
// io_context's thread; owned through shared_ptr, as its pending operations
// keep it alive.
class LineConnection : public std::enable_shared_from_this<LineConnection> {
 public:
  // `peerNoun` names the peer in the reasons ("closed by the client").
  LineConnection(asio::ip::tcp::socket socket, std::string peer, ConnectionSlot slot, size_t queueLimit,
                 const char* peerNoun);
  virtual ~LineConnection() = default;
  LineConnection(const LineConnection&) = delete;
  LineConnection& operator=(const LineConnection&) = delete;

  // Starts reading.
  void Begin();
  // Hands the line to the system at once, as far as it takes it; the rest
  // waits in the queue, in order, until the peer makes room. False when
  // more lines wait than the peer may leave untaken (the caller closes
  // it). A closed connection takes every line and drops it. Never closes
  // the connection itself: a write that fails closes it later, from the
  // io_context.
  bool Queue(const SharedLine& line);
  // Ends the connection; OnClosed is told why, once.
  void Close(std::string_view reason);
  // Ends the connection without a word: the server is stopping.
  void Shutdown();

  const std::string& peer() const { return peer_; }
  bool closed() const { return closed_; }
  size_t queueLimit() const { return queueLimit_; }
  // Why a peer that left more than queueLimit lines untaken is closed.
  std::string TooSlow() const { return "too slow (" + std::to_string(queueLimit_) + " lines waiting)"; }

 protected:
  // What arrived; false once it closed the connection.
  virtual bool Consume(std::string_view chars) = 0;
  // The connection ended for `reason` (not after Shutdown).
  virtual void OnClosed(std::string_view reason) = 0;

 private:
  // A write failed: nothing more is sent, and the close follows.
  void Lost(const boost::system::error_code& ec);
  void Flush();
  void WaitForRoom();
  void Read();

  asio::ip::tcp::socket socket_;
  std::string peer_;
  ConnectionSlot slot_;
  size_t queueLimit_;
  const char* peerNoun_;
  std::deque<SharedLine> queue_;  // what the system has not taken yet
  size_t sent_ = 0;               // bytes of the first line it took already
  bool waiting_ = false;          // for room in the send buffer
  bool broken_ = false;           // a write failed; the close is on its way
  std::array<char, 128> input_{};
  bool closed_ = false;
};

// The connections a server holds. Runs on the io_context's thread, except
// Count.
template <typename Connection>
class ConnectionSet {
 public:
  using Ptr = std::shared_ptr<Connection>;

  void Add(Ptr connection) {
    all_.push_back(std::move(connection));
    count_ = all_.size();
  }
  // Out of the set, and kept by the caller: the set may have held the last
  // reference. Empty when it was not in the set.
  Ptr Remove(const Connection* connection) {
    const auto it = std::find_if(all_.begin(), all_.end(), [&](const Ptr& c) { return c.get() == connection; });
    if (it == all_.end()) return nullptr;
    Ptr keep = std::move(*it);
    all_.erase(it);
    count_ = all_.size();
    return keep;
  }
  // Every connection, the set left empty.
  std::vector<Ptr> TakeAll() {
    std::vector<Ptr> taken = std::move(all_);
    all_.clear();
    count_ = 0;
    return taken;
  }

  const std::vector<Ptr>& all() const { return all_; }
  size_t size() const { return all_.size(); }
  // On any thread.
  size_t Count() const { return count_; }

 private:
  std::vector<Ptr> all_;
  std::atomic<size_t> count_{0};
};

}  // namespace telo::lineserver
