// The standard library before Asio (see lib/asio).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "asio_boost.h"
#include <boost/asio.hpp>

#include "reconnecting.h"

namespace telo {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using tcp = asio::ip::tcp;

// A kept-up connection on an io thread of its own, its waits kept for the
// test to end, and what its handlers heard. The owner's session is a
// function the test sets: it runs on the io thread at each connection.
class ReconnectingTest : public ::testing::Test {
 protected:
  ~ReconnectingTest() override {
    if (connection_) Run([this] { connection_->Stop(); });
    work_.reset();
    io_.stop();
    thread_.join();
  }

  void Make(std::string host, uint16_t port, milliseconds connectLimit = 5s) {
    {
      std::lock_guard lock(mutex_);
      waits_.clear();
      failures_.clear();
      connections_ = 0;
    }
    Reconnecting::Options options;
    options.host = std::move(host);
    options.port = port;
    options.connectLimit = connectLimit;
    options.wait = [this](milliseconds delay, std::function<void()> then) {
      std::lock_guard lock(mutex_);
      waits_.push_back({delay, std::move(then)});
      changed_.notify_all();
    };
    Reconnecting::Handlers handlers;
    handlers.connected = [this](const tcp::endpoint&) {
      {
        std::lock_guard lock(mutex_);
        ++connections_;
        changed_.notify_all();
      }
      if (session) session(*connection_);
    };
    handlers.failed = [this](const Reconnecting::Failure& failure) {
      {
        std::lock_guard lock(mutex_);
        failures_.push_back(failure);
        changed_.notify_all();
      }
      if (afterFailure) afterFailure(*connection_);
    };
    connection_ = std::make_shared<Reconnecting>(io_.get_executor(), std::move(options), std::move(handlers));
  }

  // Runs `f` on the io thread and waits for it.
  void Run(const std::function<void()>& f) {
    std::promise<void> done;
    asio::post(io_, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }
  void Start() {
    Run([this] { connection_->Start(); });
  }

  bool Await(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, condition);
  }
  // Failure `n` (from 1) once it has come.
  std::optional<Reconnecting::Failure> AwaitFailure(size_t n) {
    if (!Await([&] { return failures_.size() >= n; })) return std::nullopt;
    return failures_[n - 1];
  }
  // The length of wait `n`, once started; zero when it was not.
  milliseconds AwaitWait(size_t n) {
    if (!Await([&] { return waits_.size() >= n; })) return 0ms;
    return waits_[n - 1].delay;
  }
  void EndWait(size_t n) {
    std::function<void()> then;
    {
      std::lock_guard lock(mutex_);
      then = waits_.at(n - 1).then;
    }
    then();
  }
  size_t Waits() {
    std::lock_guard lock(mutex_);
    return waits_.size();
  }
  size_t Failures() {
    std::lock_guard lock(mutex_);
    return failures_.size();
  }
  size_t Connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }

  // A port where nobody listens: it refuses at once.
  static uint16_t RefusingPort() {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread thread_{[this] { io_.run(); }};
  std::function<void(Reconnecting&)> session;
  std::function<void(Reconnecting&)> afterFailure;
  std::shared_ptr<Reconnecting> connection_;
  struct Wait {
    milliseconds delay;
    std::function<void()> then;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Wait> waits_;
  std::vector<Reconnecting::Failure> failures_;
  size_t connections_ = 0;
};

// A listener on the loopback that takes every connection and keeps it.
class Listener {
 public:
  Listener() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Listener() {
    asio::post(io_, [this] {
      acceptor_.close();
      sockets_.clear();
    });
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void Accept() {
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error) return;
      sockets_.push_back(std::move(socket));
      Accept();
    });
  }
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<tcp::socket> sockets_;
  std::thread thread_;
};

// Each failed attempt starts one wait, 1 s doubling up to 30 s, and the next
// attempt comes only when that wait ends; an established session starts
// the waits at 1 s again, a connection that never was goes on doubling.
TEST_F(ReconnectingTest, WaitsDoubleUpToTheLongestAndAnEstablishedSessionStartsThemAgain) {
  Listener listener;
  bool establish = false;  // the session of the next connection says it is up
  session = [&](Reconnecting& c) {
    if (establish) c.Established();
    c.Fail("the session ended");
  };
  const struct {
    bool established;  // the connection that ends in this wait
    milliseconds wait;
  } schedule[] = {
      {false, 1s},  {false, 2s}, {false, 4s}, {false, 8s}, {false, 16s}, {false, 30s},
      {false, 30s}, {true, 1s},  {true, 1s},  {false, 2s}, {false, 4s},
  };
  Make("127.0.0.1", listener.port());
  Start();
  for (size_t n = 1; n <= std::size(schedule); ++n) {
    SCOPED_TRACE("wait " + std::to_string(n));
    EXPECT_EQ(AwaitWait(n), schedule[n - 1].wait);
    EXPECT_EQ(Connections(), n);
    const auto failure = AwaitFailure(n);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->reason, "the session ended");
    EXPECT_TRUE(failure->connected);
    EXPECT_EQ(failure->retryIn, schedule[n - 1].wait);
    if (n == std::size(schedule)) break;
    Run([&] { establish = schedule[n].established; });
    EndWait(n);
  }
  EXPECT_EQ(Waits(), std::size(schedule));
}

// Every way an attempt or a connection ends is handed on with its reason,
// and whether the connection had been made.
TEST_F(ReconnectingTest, EachFailureSaysWhyAndWhetherItWasConnected) {
  const struct {
    const char* name;
    const char* reason;  // the failure's reason begins so
    bool connected;
  } cases[] = {
      {"refused", "Connection refused", false},
      {"unknown name", "cannot resolve nohost.invalid: ", false},
      {"connect limit", "no connection within 200 ms", false},
      {"armed limit", "no greeting within 50 ms", true},
      {"the owner's", "the owner's reason", true},
      {"the peer closes", "read: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    std::optional<Listener> listener;
    // A listener whose queue one connection fills: the next one's connect
    // goes unanswered.
    asio::io_context fullIo;
    std::optional<tcp::acceptor> full;
    std::optional<tcp::socket> filler;
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    if (name == "refused") {
      port = RefusingPort();
    } else if (name == "unknown name") {
      host = "nohost.invalid";
      port = 1;
    } else if (name == "connect limit") {
      full.emplace(fullIo, tcp::endpoint{asio::ip::address_v4::loopback(), 0});
      full->listen(0);
      filler.emplace(fullIo);
      filler->connect(full->local_endpoint());
      port = full->local_endpoint().port();
    } else {
      listener.emplace();
      port = listener->port();
    }
    session = [&](Reconnecting& conn) {
      if (name == "armed limit") conn.Arm(50ms, "no greeting within 50 ms");
      if (name == "the owner's") conn.Fail("the owner's reason");
      if (name == "the peer closes") {
        auto buffer = std::make_shared<std::array<char, 16>>();
        conn.Socket().async_read_some(asio::buffer(*buffer), [&conn, buffer](boost::system::error_code error, size_t) {
          if (error != asio::error::operation_aborted) conn.Fail("read: " + error.message());
        });
        listener.reset();  // closes the accepted socket
      }
    };
    Make(host, port, 200ms);
    Start();
    const auto failure = AwaitFailure(1);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->reason.starts_with(c.reason)) << failure->reason;
    EXPECT_EQ(failure->connected, c.connected);
    EXPECT_EQ(failure->retryIn, 1s);
    EXPECT_EQ(AwaitWait(1), 1s);
    Run([this] { connection_->Stop(); });
  }
}

// A Start during a wait connects at once; the wait it cut short, when it
// ends, starts nothing.
TEST_F(ReconnectingTest, AStartDuringAWaitConnectsAtOnceAndTheWaitEndsInNothing) {
  Listener listener;
  session = [&](Reconnecting& c) {
    if (Connections() == 1) c.Fail("first");
  };
  Make("127.0.0.1", listener.port());
  Start();
  ASSERT_EQ(AwaitWait(1), 1s);
  Start();
  ASSERT_TRUE(Await([&] { return connections_ == 2; }));
  EndWait(1);
  Run([] {});  // after what the wait's end posted
  EXPECT_EQ(Connections(), 2u);
  EXPECT_EQ(Failures(), 1u);
  bool connected = false;
  Run([&] { connected = connection_->Connected(); });
  EXPECT_TRUE(connected);
}

// Once the session is established its time limit no longer holds: the
// connection ends by the owner's word, later.
TEST_F(ReconnectingTest, EstablishedDisarmsTheLimit) {
  Listener listener;
  auto later = std::make_shared<asio::steady_timer>(io_);
  session = [&](Reconnecting& c) {
    c.Arm(20ms, "the limit");
    c.Established();
    later->expires_after(200ms);
    later->async_wait([&c](boost::system::error_code error) {
      if (!error) c.Fail("the owner's word");
    });
  };
  Make("127.0.0.1", listener.port());
  Start();
  const auto failure = AwaitFailure(1);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->reason, "the owner's word");
}

// Stop, from the failure's handler or on a live connection, ends it without
// a word and starts no wait; a Start after it begins with the first wait.
TEST_F(ReconnectingTest, StopIsSilentAndAStartAfterItBeginsAtTheFirstWait) {
  Listener listener;
  bool stopInHandler = false;
  bool keep = false;
  session = [&](Reconnecting& c) {
    if (!keep) c.Fail("dropped");
  };
  afterFailure = [&](Reconnecting& c) {
    if (stopInHandler) c.Stop();
  };
  Make("127.0.0.1", listener.port());
  Start();
  ASSERT_EQ(AwaitWait(1), 1s);
  EndWait(1);
  ASSERT_EQ(AwaitWait(2), 2s);
  Run([&] { stopInHandler = true; });
  EndWait(2);
  ASSERT_TRUE(AwaitFailure(3));
  Run([] {});
  EXPECT_EQ(Waits(), 2u) << "a wait after a Stop in the failure's handler";

  Run([&] {
    stopInHandler = false;
    keep = true;
  });
  Start();
  ASSERT_TRUE(Await([&] { return connections_ == 4; }));
  Run([this] { connection_->Stop(); });
  Run([] {});
  EXPECT_EQ(Failures(), 3u) << "a Stop on a live connection was told as a failure";

  Run([&] { keep = false; });
  Start();
  const auto failure = AwaitFailure(4);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->retryIn, 1s);
}

}  // namespace
}  // namespace telo
