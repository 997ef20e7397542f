#include "history/csv_export.h"

#include <cstdio>
#include <vector>

namespace telo::history {
namespace {

std::string Optional(const std::optional<int64_t>& value) { return value ? std::to_string(*value) : std::string(); }

bool ValidDate(const lineserver::LocalTime& t) {
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
         t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

}  // namespace

std::string CsvField(const std::string& text) {
  if (text.find_first_of("\",\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

int64_t WriteCsv(CallStore& store, const std::string& from, const std::string& to, std::ostream& out) {
  CallFilter filter;
  filter.from = from;
  filter.to = to;
  return WriteCsv(store, filter, out);
}

int64_t WriteCsv(CallStore& store, const CallFilter& filter, std::ostream& out) {
  out << "id,direction,number,name,line,label,serial,device_line,tones,rings,start,answer,end,"
         "answer_after_ms,duration_ms,talk_seconds,ending,waiting,blacklisted,source\r\n";
  int64_t rows = 0;
  store.ForEachMatching(filter, [&](const StoredCall& s) {
    const calls::CallRecord& c = s.call;
    const bool ended = HasEnd(c.ending);
    const std::vector<std::string> fields = {
        c.id,
        c.outgoing() ? "out" : "in",
        c.number,
        s.name,
        std::to_string(c.line),
        c.label,
        c.serial,
        std::to_string(c.deviceLine),
        c.tones,
        std::to_string(c.rings),
        ToText(c.firstSign),
        s.answered ? ToText(c.answer) : "",
        ended ? ToText(c.end) : "",
        Optional(s.answerAfterMs),
        Optional(s.durationMs),
        std::to_string(c.talkSeconds),
        calls::ToString(c.ending),
        c.waiting ? "1" : "0",
        s.blacklisted ? "1" : "0",
        s.source,
    };
    for (size_t i = 0; i < fields.size(); ++i) out << (i == 0 ? "" : ",") << CsvField(fields[i]);
    out << "\r\n";
    ++rows;
  });
  return rows;
}

std::optional<std::string> ParseDateBound(const std::string& text, bool end) {
  std::optional<lineserver::LocalTime> t = ParseTime(text);
  if (!t) {
    lineserver::LocalTime day;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &day.year, &day.month, &day.day, &tail) != 3) return std::nullopt;
    if (end) day.hour = 23, day.minute = 59, day.second = 59;
    t = day;
  }
  if (!ValidDate(*t)) return std::nullopt;
  return ToText(*t);
}

}  // namespace telo::history
