#pragma once

// What the store's files share about its rows: the columns every read
// selects, in the order Row reads them, and the row as a stored call.
// Internal to the history library.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "history/call_store.h"
#include "history/call_store_values.h"

namespace telo::history::rows {

using calls::CallEnd;
using calls::CallRecord;

inline constexpr const char* kColumns =
    "id, direction, number, name, line, label, serial, device_line, tones, rings, first_sign, answer, ended,"
    " answer_after_ms, duration_ms, talk_seconds, ending, waiting, blacklisted, source";
inline const CallEnd kEnds[] = {CallEnd::kInProgress, CallEnd::kAnswered, CallEnd::kMissed,
                                CallEnd::kOutgoing,   CallEnd::kCut,      CallEnd::kWaiting};

inline void BindOptional(sqlite3_stmt* s, int at, const std::optional<int64_t>& value) {
  if (value)
    sqlite3_bind_int64(s, at, *value);
  else
    sqlite3_bind_null(s, at);
}
inline std::optional<int64_t> OptionalInt(sqlite3_stmt* s, int column) {
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(s, column);
}

inline StoredCall Row(sqlite3_stmt* s) {
  StoredCall stored;
  CallRecord& c = stored.call;
  c.id = Text(s, 0);
  c.direction = Text(s, 1) == "out" ? calls::CallDirection::kOutgoing : calls::CallDirection::kIncoming;
  c.number = Text(s, 2);
  stored.name = c.name = Text(s, 3);
  c.line = sqlite3_column_int(s, 4);
  c.label = Text(s, 5);
  c.serial = Text(s, 6);
  c.deviceLine = sqlite3_column_int(s, 7);
  c.tones = Text(s, 8);
  c.rings = sqlite3_column_int(s, 9);
  if (auto t = ParseTime(Text(s, 10))) c.firstSign = *t;
  if (auto t = ParseTime(Text(s, 11))) {
    c.answer = *t;
    stored.answered = true;
  }
  if (auto t = ParseTime(Text(s, 12))) c.end = *t;
  stored.answerAfterMs = OptionalInt(s, 13);
  stored.durationMs = OptionalInt(s, 14);
  c.talkSeconds = sqlite3_column_int(s, 15);
  const std::string ending = Text(s, 16);
  for (const CallEnd e : kEnds)
    if (ending == calls::ToString(e)) c.ending = e;
  c.waiting = sqlite3_column_int(s, 17) != 0;
  stored.blacklisted = c.blacklisted = sqlite3_column_int(s, 18) != 0;
  stored.source = Text(s, 19);
  if (stored.source == "gateway") c.source = calls::CallSource::kGateway;
  return stored;
}

}  // namespace telo::history::rows
