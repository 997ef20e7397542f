#pragma once

// The standard library before Asio (see lib/asio).
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asio_boost.h"
#include <boost/asio.hpp>

#include "remote/relay_protocol.h"

namespace telo::testing {

// Waits until `condition` holds, looking every few milliseconds; false when
// `limit` passed first.
inline bool Eventually(const std::function<bool()>& condition, std::chrono::duration<double> limit) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A device behind the fake line server.
struct RelayDevice {
  int lines = 4;
  std::string serial = "R1";
  std::string firmware = "FW1.0";
  std::string code = "                ";
  bool up = true;
};

// A line server's relay endpoint on 127.0.0.1, on a thread of its own: it
// greets, lists its devices, answers the three queries from what it knows
// and takes or refuses user-code writes, as the real one does, and records
// every line a kit sends.
class FakeRelay {
  // Runs `f` on the server's thread and returns its result.
  template <typename F>
  auto Run(F f) {
    std::promise<decltype(f())> done;
    asio::post(io_, [&] {
      try {
        done.set_value(f());
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    return done.get_future().get();
  }

 public:
  enum class Mode {
    kServe,           // greets, lists, answers
    kSilent,          // accepts and never says a word
    kCloseAtOnce,     // accepts and closes
    kCloseWhenReady,  // greets, lists, says READY, closes
    kScript,          // sends `script` and then only listens
  };

  FakeRelay() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~FakeRelay() {
    Close();
    work_.reset();
    io_.stop();
    thread_.join();
  }
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free one) and returns the port.
  uint16_t Listen(uint16_t port = 0) {
    return Run([&] {
      acceptor_ = std::make_unique<asio::ip::tcp::acceptor>(io_);
      const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
      acceptor_->open(endpoint.protocol());
      acceptor_->set_option(asio::socket_base::reuse_address(true));
      acceptor_->bind(endpoint);
      acceptor_->listen();
      Accept();
      return acceptor_->local_endpoint().port();
    });
  }

  // The server goes away: no more connections, and every kit's is closed.
  void Close() {
    Run([&] {
      if (acceptor_ != nullptr) acceptor_->close();
      acceptor_.reset();
      for (auto& session : sessions_) session->Close();
      sessions_.clear();
      return 0;
    });
  }

  // To every connected kit, as one line.
  void Broadcast(const relay::Message& message) {
    const std::string line = relay::Encode(message);
    Run([&] {
      for (auto& session : sessions_) session->Send(line);
      return 0;
    });
  }
  void Data(int32_t device, const std::string& bytes) {
    relay::Message m;
    m.kind = relay::Kind::kData;
    m.device = device;
    m.bytes = bytes;
    Broadcast(m);
  }
  // The device is lost or back; told to every kit.
  void SetUp(int32_t device, bool up) {
    {
      std::lock_guard lock(mutex_);
      devices[device].up = up;
    }
    relay::Message m;
    m.kind = relay::Kind::kDevice;
    m.device = device;
    m.up = up;
    Broadcast(m);
  }

  std::vector<std::string> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<std::chrono::steady_clock::time_point> Accepts() {
    std::lock_guard lock(mutex_);
    return accepts_;
  }
  size_t Sessions() {
    return Run([&] { return sessions_.size(); });
  }

  // Read by the server's thread at each connection or line; set them under
  // Lock() once it runs.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }
  Mode mode = Mode::kServe;
  bool codeWrites = false;
  std::string script;
  std::chrono::milliseconds greetDelay{0};  // a slow server: silence before its first line
  std::map<int32_t, RelayDevice> devices;

 private:
  class Session : public std::enable_shared_from_this<Session> {
   public:
    Session(FakeRelay& relay, asio::ip::tcp::socket socket)
        : relay_(relay), socket_(std::move(socket)), timer_(socket_.get_executor()) {}
    void Start(Mode mode, std::chrono::milliseconds delay) {
      if (delay.count() > 0) {
        timer_.expires_after(delay);
        auto self = shared_from_this();
        timer_.async_wait([self, mode](boost::system::error_code error) {
          if (!error) self->Start(mode, {});
        });
        return;
      }
      if (mode == Mode::kCloseAtOnce) return Close();
      if (mode == Mode::kSilent) return Read();
      if (mode == Mode::kScript) {
        std::lock_guard lock(relay_.mutex_);
        Send(relay_.script);
      } else {
        std::string lines;
        {
          std::lock_guard lock(relay_.mutex_);
          relay::Message hello;
          hello.kind = relay::Kind::kHello;
          hello.codeWrites = relay_.codeWrites;
          lines = relay::Encode(hello);
          for (const auto& [n, device] : relay_.devices) {
            relay::Message m;
            m.kind = relay::Kind::kDevice;
            m.device = n;
            m.up = device.up;
            lines += relay::Encode(m);
          }
          relay::Message ready;
          ready.kind = relay::Kind::kReady;
          lines += relay::Encode(ready);
        }
        closeWhenSent_ = mode == Mode::kCloseWhenReady;
        Send(lines);
        if (closeWhenSent_) return;
      }
      Read();
    }
    void Send(const std::string& lines) {
      const bool idle = outbox_.empty();
      outbox_.push_back(lines);
      if (idle) WriteNext();
    }
    void Close() {
      boost::system::error_code ignored;
      timer_.cancel();
      socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      socket_.close(ignored);
    }

   private:
    void WriteNext() {
      auto self = shared_from_this();
      asio::async_write(socket_, asio::buffer(outbox_.front()), [self](boost::system::error_code error, size_t) {
        if (error) return;
        self->outbox_.erase(self->outbox_.begin());
        if (!self->outbox_.empty()) return self->WriteNext();
        if (self->closeWhenSent_) self->Close();
      });
    }
    void Read() {
      auto self = shared_from_this();
      socket_.async_read_some(asio::buffer(buffer_), [self](boost::system::error_code error, size_t n) {
        if (error) return;
        self->reader_.Append(std::string_view(self->buffer_.data(), n));
        std::string line;
        while (self->reader_.Next(line)) self->Answer(line);
        self->Read();
      });
    }
    void Answer(const std::string& line) {
      std::string reply;
      {
        std::lock_guard lock(relay_.mutex_);
        relay_.received_.push_back(line);
        const relay::Message command = relay::Decode(line);
        auto it = relay_.devices.find(command.device);
        relay::Message answer;
        answer.device = command.device;
        answer.kind = relay::Kind::kData;
        const std::string& c = command.bytes;
        if (command.kind != relay::Kind::kSend || it == relay_.devices.end() || !it->second.up) {
          answer.kind = relay::Kind::kRefused;
        } else if (c == "TT00X") {
          answer.bytes = "SS" + std::to_string(it->second.lines) + "F" + it->second.serial + "X";
        } else if (c == "TT01X") {
          answer.bytes = "SS00" + it->second.firmware + "X";
        } else if (c == "TT02X") {
          answer.bytes = "SS0E" + it->second.code + "X";
        } else if (c.size() == 5 && c.starts_with("EE") && relay_.codeWrites) {
          it->second.code[std::string("0123456789ABCDEF").find(c[2])] = c[3];
          return;
        } else {
          answer.kind = relay::Kind::kRefused;
        }
        if (answer.kind == relay::Kind::kRefused) answer.bytes = c.empty() ? "?" : c;
        reply = relay::Encode(answer);
      }
      Send(reply);
    }

    FakeRelay& relay_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    std::array<char, 4096> buffer_{};
    relay::LineReader reader_;
    std::vector<std::string> outbox_;
    bool closeWhenSent_ = false;
  };

  void Accept() {
    acceptor_->async_accept([this](boost::system::error_code error, asio::ip::tcp::socket socket) {
      if (error || acceptor_ == nullptr) return;
      Mode mode;
      std::chrono::milliseconds delay;
      {
        std::lock_guard lock(mutex_);
        accepts_.push_back(std::chrono::steady_clock::now());
        mode = this->mode;
        delay = greetDelay;
      }
      auto session = std::make_shared<Session>(*this, std::move(socket));
      sessions_.push_back(session);
      session->Start(mode, delay);
      Accept();
    });
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
  std::vector<std::shared_ptr<Session>> sessions_;
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::vector<std::chrono::steady_clock::time_point> accepts_;
};

}  // namespace telo::testing
