#include "http/board_routes.h"

#include <boost/asio/post.hpp>

#include <climits>

#include "live/live_json.h"

namespace telo::lineserver::http {

LiveFeed::Key LiveFeed::KeyOf(const live::LineStatus& line) {
  // The board's order: device lines by number, then gateways' by label.
  return line.gateway ? Key{INT64_MAX, line.label} : Key{line.line, {}};
}

void LiveFeed::Follow(live::LineBoard& board) {
  Leave();
  board_ = &board;
  const live::BoardSnapshot s = board.Attach(*this);
  lines_.clear();
  devices_.clear();
  for (const live::LineStatus& l : s.lines) lines_[KeyOf(l)] = l;
  for (const live::DeviceStatus& d : s.devices) devices_[d.serial] = d;
  server_.SetSnapshot([this] { return live::Dump(live::ToJson(Snapshot())); });
}

void LiveFeed::Leave() {
  if (board_ != nullptr) board_->Detach(*this);
  board_ = nullptr;
}

void LiveFeed::OnLineChanged(const live::LineStatus& line) {
  asio::post(io_, [this, line] {
    lines_[KeyOf(line)] = line;
    server_.Publish("line", live::Dump(live::ToJson(line)));
  });
}

void LiveFeed::OnCallEvent(const live::CallNews& news) {
  asio::post(io_, [this, news] { server_.Publish("call", live::Dump(live::ToJson(news))); });
}

void LiveFeed::OnDeviceChanged(const live::DeviceStatus& device) {
  asio::post(io_, [this, device] {
    devices_[device.serial] = device;
    server_.Publish("device", live::Dump(live::ToJson(device)));
  });
}

live::BoardSnapshot LiveFeed::Snapshot() const {
  live::BoardSnapshot s;
  for (const auto& [key, line] : lines_) s.lines.push_back(line);
  for (const auto& [serial, device] : devices_) s.devices.push_back(device);
  return s;
}

std::optional<live::LineStatus> LiveFeed::Line(int32_t number) const {
  const auto it = lines_.find(Key{number, {}});
  if (it == lines_.end()) return std::nullopt;
  return it->second;
}

namespace {

// A line number as a path gives it: 1 to 6 digits, no sign, no zero.
std::optional<int32_t> LineNumber(const std::string& text) {
  if (text.empty() || text.size() > 6 || text.front() == '0') return std::nullopt;
  int32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

void AddBoardRoutes(Router& router, const LiveFeed& feed, BoardRouteHooks hooks) {
  router.Add("GET", "/api/lines", [&feed](const Request&) {
    live::Json lines = live::Json::array();
    for (const live::LineStatus& l : feed.Snapshot().lines) lines.push_back(live::ToJson(l));
    return JsonBody(live::Dump(live::Json{{"lines", std::move(lines)}}));
  });
  router.Add("GET", "/api/lines/{n}", [&feed, lastCall = hooks.lastCall](const Request& r) {
    const std::optional<int32_t> number = LineNumber(Param(r, "n"));
    if (!number) return Error(400, "a line is named by its number, from 1");
    const std::optional<live::LineStatus> line = feed.Line(*number);
    if (!line) return Error(404, "no such line");
    live::Json json = live::ToJson(*line);
    const std::optional<calls::CallRecord> last = lastCall ? lastCall(*number) : std::nullopt;
    json["last_call"] = last ? live::ToJson(*last) : live::Json(nullptr);
    return JsonBody(live::Dump(json));
  });
  router.Add("GET", "/api/devices", [&feed, hooks](const Request&) {
    live::Json devices = live::Json::array();
    for (const live::DeviceStatus& d : feed.Snapshot().devices) devices.push_back(live::ToJson(d));
    const live::Json clients{{"ncid", hooks.ncidClients ? hooks.ncidClients() : 0},
                             {"relay", hooks.relayKits ? hooks.relayKits() : 0}};
    return JsonBody(live::Dump(live::Json{{"devices", std::move(devices)}, {"clients", clients}}));
  });
}

}  // namespace telo::lineserver::http
