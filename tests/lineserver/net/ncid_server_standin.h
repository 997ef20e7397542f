#pragma once

// A small NCID server for tests of gateways, written from the protocol's
// public description: it greets a connection as a server does (200 and 210
// lines, a window for HELLO lines, 251, 300), then takes what a gateway
// sends the way the reference server does: one line per read(), the rest of
// that read lost. It records what it got and can be stopped and started
// again on the same port. It runs on a thread of its own.

#include "asio_boost.h"
#include <boost/asio.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace telo::test {

class NcidServerStandin {
 public:
  struct Options {
    uint16_t port = 0;  // 0: a free port, chosen at the first Start and kept
    // How long after the 210 line HELLO lines are awaited before the rest
    // of the startup (251, 300) is sent.
    std::chrono::milliseconds helloWindow{50};
    // A pause after each read before the next: a busy server. Lines that
    // arrive meanwhile meet in one read, and all but the first are lost.
    std::chrono::milliseconds readPause{0};
    // False: the startup never ends (no 251 and 300 lines).
    bool endStartup = true;
    // Lines the startup sends right after the 210 line, well before its
    // 300 line (each without its line end).
    std::vector<std::string> startupLines;
    // Nonzero: the line that would be the n-th recorded one is read but
    // not recorded and its connection is closed at once, as a server that
    // dies with a line in its buffer; once only.
    size_t loseLineAndClose = 0;
  };

  NcidServerStandin();
  explicit NcidServerStandin(Options options);
  ~NcidServerStandin();
  NcidServerStandin(const NcidServerStandin&) = delete;
  NcidServerStandin& operator=(const NcidServerStandin&) = delete;

  // Listens on 127.0.0.1. Throws std::system_error when it cannot.
  void Start();
  // Closes the listener and every connection.
  void Stop();
  uint16_t port() const;

  // Lines received after a connection's startup ended, in the order of
  // arrival over all connections; HELLO lines are kept apart.
  std::vector<std::string> Lines() const;
  std::vector<std::string> HelloLines() const;
  // Lines other than HELLO that came before the 300 line: the sender did
  // not wait for the end of the startup.
  size_t EarlyLines() const;
  // Bytes that came in a read after its first line, and were lost.
  size_t LostBytes() const;
  size_t Connections() const;

  bool WaitForLines(size_t n, std::chrono::milliseconds limit) const;
  bool WaitForConnections(size_t n, std::chrono::milliseconds limit) const;

 private:
  struct Connection;
  void Accept();
  void Greet(const std::shared_ptr<Connection>& c);
  void Read(const std::shared_ptr<Connection>& c);
  void Take(const std::shared_ptr<Connection>& c, size_t n);
  void Write(const std::shared_ptr<Connection>& c, std::string text);
  void Flush(const std::shared_ptr<Connection>& c);
  template <typename F>
  void OnThread(F f);

  const Options options_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<std::shared_ptr<Connection>> connections_;  // io thread only
  uint16_t port_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::string> hellos_;
  size_t early_ = 0;
  size_t lost_ = 0;
  size_t accepted_ = 0;
  bool lostLine_ = false;

  std::thread thread_;
};

}  // namespace telo::test
