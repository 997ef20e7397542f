#pragma once

// The board's side of the HTTP API: the lines, one line with its last call,
// the devices, and the live stream's events, from a mirror of the board
// that lives on the network's loop.

#include "calls/call_record.h"
#include "http/exchange.h"
#include "http/http_server.h"
#include "live/line_board.h"

#include "asio_boost.h"
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace telo::lineserver::http {

// Hears the board on the model's thread and posts each change to the
// network's loop, where it updates the mirror and goes to every live
// stream: the model never waits on a browser.
class LiveFeed final : public live::BoardListener {
 public:
  LiveFeed(asio::io_context& io, HttpServer& server) : io_(io), server_(server) {}
  ~LiveFeed() override { Leave(); }
  LiveFeed(const LiveFeed&) = delete;
  LiveFeed& operator=(const LiveFeed&) = delete;

  // Starts from the board's state; before the loop runs, or on its thread.
  // The server's new streams begin with the mirror's snapshot.
  void Follow(live::LineBoard& board);
  void Leave();

  void OnLineChanged(const live::LineStatus& line) override;
  void OnCallEvent(const live::CallNews& news) override;
  void OnDeviceChanged(const live::DeviceStatus& device) override;

  // On the loop's thread.
  live::BoardSnapshot Snapshot() const;
  std::optional<live::LineStatus> Line(int32_t number) const;

 private:
  using Key = std::pair<int64_t, std::string>;
  static Key KeyOf(const live::LineStatus& line);

  asio::io_context& io_;
  HttpServer& server_;
  live::LineBoard* board_ = nullptr;
  std::map<Key, live::LineStatus> lines_;
  std::map<std::string, live::DeviceStatus> devices_;
};

struct BoardRouteHooks {
  // A line's last finished call, from the history; none: no history kept.
  std::function<std::optional<calls::CallRecord>(int32_t line)> lastCall;
  // NCID clients and relay kits connected now.
  std::function<size_t()> ncidClients;
  std::function<size_t()> relayKits;
};

// GET /api/lines, /api/lines/{n}, /api/devices.
void AddBoardRoutes(Router& router, const LiveFeed& feed, BoardRouteHooks hooks);

}  // namespace telo::lineserver::http
