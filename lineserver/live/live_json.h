#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "calls/call_record.h"
#include "live/line_board.h"

// The line server's one JSON of lines, calls, events and devices: the HTTP
// API, the live stream, MQTT and webhooks all send these.
namespace telo::live {

// Fields keep the order they are written in, as the documents show them.
using Json = nlohmann::ordered_json;

// ISO 8601 with the offset from UTC the local time had then
// ("2027-01-02T09:15:03+01:00"); null for a time not reached (never set).
Json IsoTime(const LocalTime& t);
// The same with a given offset, in minutes east of UTC.
std::string IsoTime(const LocalTime& t, int offsetMinutes);
// The local time's offset from UTC, in minutes east, as the computer's time
// zone has it at that date and time.
int LocalOffsetMinutes(const LocalTime& t);

const char* JsonName(calls::CallEnd ending);  // "in_progress", "answered", ...

Json ToJson(const calls::CallRecord& call);
Json ToJson(const LineStatus& line);
Json ToJson(const CallNews& news);
Json ToJson(const DeviceStatus& device);
// {"lines":[...],"devices":[...]}
Json ToJson(const BoardSnapshot& snapshot);

// The text to send. Names and numbers come from the phone network: bytes
// that are no UTF-8 become U+FFFD instead of failing the whole message.
std::string Dump(const Json& json);

}  // namespace telo::live
