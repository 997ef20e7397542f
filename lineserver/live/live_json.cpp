#include "live/live_json.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>

namespace telo::live {
namespace {

int64_t SecondsOf(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  const sys_days date{std::chrono::year{year} / month / day};
  return duration_cast<seconds>(date.time_since_epoch()).count() + hour * 3600 + minute * 60 + second;
}

}  // namespace

int LocalOffsetMinutes(const LocalTime& t) {
  std::tm parts{};
  parts.tm_year = t.year - 1900;
  parts.tm_mon = t.month - 1;
  parts.tm_mday = t.day;
  parts.tm_hour = t.hour;
  parts.tm_min = t.minute;
  parts.tm_sec = t.second;
  parts.tm_isdst = -1;
  const std::time_t when = std::mktime(&parts);
  if (when == static_cast<std::time_t>(-1)) return 0;
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &when);
#else
  gmtime_r(&when, &utc);
#endif
  // mktime normalised `parts` to the local time it chose (a time skipped
  // at a change to summer time moves on): the offset is of that one.
  const int64_t local =
      SecondsOf(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  const int64_t universal =
      SecondsOf(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return static_cast<int>((local - universal) / 60);
}

std::string IsoTime(const LocalTime& t, int offsetMinutes) {
  const char sign = offsetMinutes < 0 ? '-' : '+';
  const int off = std::abs(offsetMinutes);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, sign, off / 60, off % 60);
  return text;
}

Json IsoTime(const LocalTime& t) {
  if (t == LocalTime{}) return nullptr;
  return IsoTime(t, LocalOffsetMinutes(t));
}

const char* JsonName(calls::CallEnd ending) {
  switch (ending) {
    case calls::CallEnd::kInProgress:
      return "in_progress";
    case calls::CallEnd::kAnswered:
      return "answered";
    case calls::CallEnd::kMissed:
      return "missed";
    case calls::CallEnd::kOutgoing:
      return "outgoing";
    case calls::CallEnd::kCut:
      return "cut";
    case calls::CallEnd::kWaiting:
      return "waiting";
    case calls::CallEnd::kUnknown:
      return "unknown";
  }
  return "unknown";
}

Json ToJson(const calls::CallRecord& c) {
  return Json{
      {"id", c.id},
      {"line", c.line},
      {"label", c.label},
      {"serial", c.serial},
      {"device_line", c.deviceLine},
      {"direction", c.outgoing() ? "outgoing" : "incoming"},
      {"number", c.number},
      {"name", c.name},
      {"blacklisted", c.blacklisted},
      {"waiting", c.waiting},
      {"rings", c.rings},
      {"tones", c.tones},
      {"start", IsoTime(c.firstSign)},
      {"answer", IsoTime(c.answer)},
      {"end", IsoTime(c.end)},
      {"talk_seconds", c.talkSeconds},
      {"ending", JsonName(c.ending)},
  };
}

Json ToJson(const LineStatus& l) {
  return Json{
      {"line", l.line},
      {"label", l.label},
      {"name", l.name},
      {"serial", l.serial},
      {"device_line", l.deviceLine},
      {"source", l.gateway ? "gateway" : "device"},
      {"state", ToString(l.state)},
      {"since", IsoTime(l.since)},
      {"call", l.call ? ToJson(*l.call) : Json(nullptr)},
  };
}

Json ToJson(const CallNews& n) {
  return Json{
      {"event_type", ToString(n.type)},
      {"call_id", n.call.id},
      {"line", n.call.line},
      {"label", n.call.label},
      {"number", n.call.number},
      {"name", n.call.name},
      {"rings", n.call.rings},
      {"start", IsoTime(n.call.firstSign)},
      {"duration", n.duration},
      {"blacklisted", n.call.blacklisted},
      {"call", ToJson(n.call)},
  };
}

Json ToJson(const DeviceStatus& d) {
  return Json{
      {"serial", d.serial},        {"firmware", d.firmware}, {"model", d.model},
      {"lines", d.lines},          {"port", d.port},         {"state", d.present ? "present" : "lost"},
      {"since", IsoTime(d.since)},
  };
}

Json ToJson(const BoardSnapshot& s) {
  Json lines = Json::array();
  for (const LineStatus& l : s.lines) lines.push_back(ToJson(l));
  Json devices = Json::array();
  for (const DeviceStatus& d : s.devices) devices.push_back(ToJson(d));
  return Json{{"lines", std::move(lines)}, {"devices", std::move(devices)}};
}

std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace telo::live
