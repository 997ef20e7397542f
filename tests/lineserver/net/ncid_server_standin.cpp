#include "ncid_server_standin.h"

#include <array>
#include <deque>
#include <future>
#include <string_view>

namespace telo::test {

using asio::ip::tcp;

struct NcidServerStandin::Connection {
  explicit Connection(asio::io_context& io) : socket(io), window(io), pause(io) {}
  tcp::socket socket;
  asio::steady_timer window;
  asio::steady_timer pause;
  std::array<char, 4096> input{};
  std::deque<std::string> output;
  bool writing = false;
  bool started = false;  // the 300 line is on its way
  bool closed = false;

  void Close() {
    closed = true;
    boost::system::error_code ignored;
    socket.close(ignored);
    window.cancel();
    pause.cancel();
  }
};

NcidServerStandin::NcidServerStandin() : NcidServerStandin(Options{}) {}

NcidServerStandin::NcidServerStandin(Options options)
    : options_(options), work_(asio::make_work_guard(io_)), acceptor_(io_), port_(options.port) {
  thread_ = std::thread([this] { io_.run(); });
}

NcidServerStandin::~NcidServerStandin() {
  Stop();
  work_.reset();
  io_.stop();
  thread_.join();
}

template <typename F>
void NcidServerStandin::OnThread(F f) {
  std::promise<void> done;
  asio::post(io_, [&] {
    try {
      f();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

void NcidServerStandin::Start() {
  OnThread([this] {
    if (acceptor_.is_open()) return;
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port_);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    Accept();
  });
}

void NcidServerStandin::Stop() {
  OnThread([this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    for (const auto& c : connections_) c->Close();
    connections_.clear();
  });
}

uint16_t NcidServerStandin::port() const { return port_; }

void NcidServerStandin::Accept() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;
    auto c = std::make_shared<Connection>(io_);
    c->socket = std::move(socket);
    connections_.push_back(c);
    {
      std::lock_guard lock(mutex_);
      ++accepted_;
    }
    changed_.notify_all();
    Greet(c);
    Accept();
  });
}

void NcidServerStandin::Greet(const std::shared_ptr<Connection>& c) {
  std::string greeting = "200 Server: NCID stand-in 1.0\n210 API: 1.0 Feature Set 1 2\n";
  for (const std::string& line : options_.startupLines) greeting += line + "\n";
  Write(c, std::move(greeting));
  Read(c);
  c->window.expires_after(options_.helloWindow);
  c->window.async_wait([this, c](boost::system::error_code ec) {
    if (ec || c->closed || !options_.endStartup) return;
    c->started = true;
    Write(c, "251 Call log not sent\n300 End of connection startup\n");
  });
}

void NcidServerStandin::Read(const std::shared_ptr<Connection>& c) {
  c->socket.async_read_some(asio::buffer(c->input), [this, c](boost::system::error_code ec, size_t n) {
    if (c->closed) return;
    if (ec) {
      c->Close();
      return;
    }
    Take(c, n);
    if (c->closed) return;
    if (options_.readPause.count() == 0) {
      Read(c);
      return;
    }
    c->pause.expires_after(options_.readPause);
    c->pause.async_wait([this, c](boost::system::error_code waited) {
      if (!waited && !c->closed) Read(c);
    });
  });
}

// One read, one line: what follows the first line end in this read is lost.
void NcidServerStandin::Take(const std::shared_ptr<Connection>& c, size_t n) {
  const std::string_view data(c->input.data(), n);
  const size_t end = data.find_first_of("\r\n");
  size_t used = end == std::string_view::npos ? n : end + 1;
  if (end != std::string_view::npos && data[end] == '\r' && used < n && data[used] == '\n') ++used;
  const std::string line(data.substr(0, end));
  bool echo = false;
  {
    std::lock_guard lock(mutex_);
    lost_ += n - used;
    if (line.empty()) {
      // a keep-alive
    } else if (line.starts_with("HELLO:")) {
      hellos_.push_back(line);
    } else if (!c->started) {
      ++early_;
    } else if (options_.loseLineAndClose != 0 && !lostLine_ && lines_.size() + 1 == options_.loseLineAndClose) {
      lostLine_ = true;
      c->Close();
    } else {
      lines_.push_back(line);
      echo = true;
    }
  }
  changed_.notify_all();
  // A server tells every client, the gateway among them, of each call.
  if (echo) Write(c, "MSG: stand-in took a line\n");
}

void NcidServerStandin::Write(const std::shared_ptr<Connection>& c, std::string text) {
  c->output.push_back(std::move(text));
  if (!c->writing) Flush(c);
}

void NcidServerStandin::Flush(const std::shared_ptr<Connection>& c) {
  c->writing = true;
  asio::async_write(c->socket, asio::buffer(c->output.front()), [this, c](boost::system::error_code ec, size_t) {
    c->writing = false;
    if (ec || c->closed) return;
    c->output.pop_front();
    if (!c->output.empty()) Flush(c);
  });
}

std::vector<std::string> NcidServerStandin::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> NcidServerStandin::HelloLines() const {
  std::lock_guard lock(mutex_);
  return hellos_;
}

size_t NcidServerStandin::EarlyLines() const {
  std::lock_guard lock(mutex_);
  return early_;
}

size_t NcidServerStandin::LostBytes() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

size_t NcidServerStandin::Connections() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

bool NcidServerStandin::WaitForLines(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return lines_.size() >= n; });
}

bool NcidServerStandin::WaitForConnections(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return accepted_ >= n; });
}

}  // namespace telo::test
