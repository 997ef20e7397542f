#include "net/gateway_input.h"

#include <algorithm>
#include <array>
#include <utility>

namespace telo::lineserver {
namespace {

struct Fields {
  std::string_view end;  // CALLINFO: BYE or CANCEL
  std::string_view date, scall, ecall, type, line, number, name;
};

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The field pairs between ### and +++, "..." between them. Labels it does
// not know are skipped, as NCID asks of every reader.
std::optional<Fields> Split(std::string_view body, bool info, std::string* problem) {
  const size_t start = body.find("###");
  if (start == std::string_view::npos) {
    if (problem) *problem = "no ### before its fields";
    return std::nullopt;
  }
  body.remove_prefix(start + 3);
  body = body.substr(0, body.find("+++"));
  Fields f;
  static constexpr std::array<std::pair<std::string_view, std::string_view Fields::*>, 7> kLabels{{
      {"SCALL", &Fields::scall},
      {"ECALL", &Fields::ecall},
      {"DATE", &Fields::date},
      {"CALL", &Fields::type},
      {"LINE", &Fields::line},
      {"NMBR", &Fields::number},
      {"NAME", &Fields::name},
  }};
  bool first = true;
  for (;;) {
    const size_t cut = body.find("...");
    const std::string_view field = body.substr(0, cut);
    if (first && info && (field == "BYE" || field == "CANCEL")) f.end = field;
    first = false;
    for (const auto& [label, member] : kLabels) {
      if (field.starts_with(label)) {
        f.*member = Trimmed(field.substr(label.size()));
        break;
      }
    }
    if (cut == std::string_view::npos) break;
    body.remove_prefix(cut + 3);
  }
  static constexpr std::array<std::string_view, 6> kTypes{"IN", "OUT", "WID", "PID", "HUP", "BLK"};
  if (std::find(kTypes.begin(), kTypes.end(), f.type) == kTypes.end()) {
    if (problem) *problem = f.type.empty() ? "no CALL type" : "unknown CALL type";
    return std::nullopt;
  }
  if (info && f.end.empty()) {
    if (problem) *problem = "no BYE or CANCEL";
    return std::nullopt;
  }
  return f;
}

// Field data as the record keeps it: NCID's texts for unknown data (and a
// dash) become empty.
std::string Known(std::string_view data, std::string_view unknown) {
  if (data.empty() || data == "-" || data == unknown) return {};
  return FieldText(data);
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool Valid(const LocalTime& t) {
  return t.year >= 1970 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysIn(t.year, t.month) && t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 &&
         t.second >= 0 && t.second < 60;
}

// Digits at `at` of `text`, -1 when any is not one.
int Number(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return -1;
  int n = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

// Seconds since 1970-01-01 00:00 of a valid local time (days from the
// civil calendar, as the proleptic Gregorian one counts them).
int64_t Seconds(const LocalTime& t) {
  const int y = t.year - (t.month <= 2 ? 1 : 0);
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
  return ((days * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
}

// DATE's mmddhhmm; its year is now's, or the one before for a date more
// than a day ahead of now (a call of 31 December told on 1 January).
std::optional<LocalTime> FromDate(std::string_view text, const LocalTime& now) {
  if (text.size() != 8) return std::nullopt;
  LocalTime t{now.year, Number(text, 0, 2), Number(text, 2, 2), Number(text, 4, 2), Number(text, 6, 2), 0};
  if (t.month < 1 || t.month > 12) return std::nullopt;
  if (t.month == 2 && t.day == 29 && !IsLeap(t.year)) t.year = now.year - 1;
  if (!Valid(t)) return std::nullopt;
  if (Valid(now) && Seconds(t) > Seconds(now) + 24 * 3600) {
    --t.year;
    if (!Valid(t)) return std::nullopt;
  }
  return t;
}

// SCALL's and ECALL's "mm/dd/yyyy hh:mm:ss".
std::optional<LocalTime> FromStamp(std::string_view text) {
  if (text.size() != 19 || text[2] != '/' || text[5] != '/' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const LocalTime t{Number(text, 6, 4),  Number(text, 0, 2),  Number(text, 3, 2),
                    Number(text, 11, 2), Number(text, 14, 2), Number(text, 17, 2)};
  if (!Valid(t)) return std::nullopt;
  return t;
}

}  // namespace

bool IsGatewayCallLine(std::string_view line) { return line.starts_with("CALL:") || line.starts_with("CALLINFO:"); }

GatewayCalls::GatewayCalls(std::string gateway, calls::CallIds ids)
    : gateway_(std::move(gateway)), ids_(std::move(ids)) {}

std::optional<GatewayCalls::Update> GatewayCalls::Take(std::string_view line, const LocalTime& now,
                                                       std::string* problem) {
  using calls::CallEnd;
  using calls::CallEvent;
  const bool info = line.starts_with("CALLINFO:");
  if (!info && !line.starts_with("CALL:")) return std::nullopt;
  const std::optional<Fields> f = Split(line, info, problem);
  if (!f) return std::nullopt;

  GatewayCall told;
  told.gateway = gateway_;
  told.type = std::string(f->type);
  told.name = Known(f->name, kNoName);
  told.call.label = Known(f->line, kNoLine);
  told.call.number = Known(f->number, kNoNumber);
  told.call.direction = told.type == "OUT" ? calls::CallDirection::kOutgoing : calls::CallDirection::kIncoming;
  told.call.source = calls::CallSource::kGateway;
  told.call.waiting = told.type == "WID";
  told.call.firstSign = FromDate(f->date, now).value_or(now);
  const CallEvent heard = told.call.outgoing() ? CallEvent::kNumberComplete : CallEvent::kCallerId;

  Update update;
  if (!info) {
    told.call.id = ids_();
    if (told.call.waiting) {
      // A caller ID during a call: a call of its own, whose fate no line
      // tells.
      told.call.end = told.call.firstSign;
      told.call.ending = CallEnd::kWaiting;
      update.events = {CallEvent::kStarted, CallEvent::kCallerId, CallEvent::kEnded};
    } else {
      open_.push_back(told);
      if (open_.size() > kMaxInProgress) {
        update.forgotten = std::move(open_.front());
        open_.pop_front();
        update.forgotten->call.ending = CallEnd::kCut;
        update.forgotten->call.end = now;
      }
      update.events = {CallEvent::kStarted, heard};
    }
    update.call = std::move(told);
    return update;
  }

  const auto open = std::find_if(open_.begin(), open_.end(), [&](const GatewayCall& c) {
    return c.call.label == told.call.label && c.call.number == told.call.number &&
           c.call.direction == told.call.direction;
  });
  if (open != open_.end()) {
    GatewayCall started = std::move(*open);
    open_.erase(open);
    if (started.name.empty()) started.name = told.name;
    told = std::move(started);
    update.events = {CallEvent::kEnded};
  } else {
    told.call.id = ids_();
    update.events = {CallEvent::kStarted, heard, CallEvent::kEnded};
  }
  if (const auto start = FromStamp(f->scall)) told.call.firstSign = *start;
  told.call.end = FromStamp(f->ecall).value_or(now);
  const bool bye = f->end == "BYE";
  told.call.ending = told.call.outgoing() ? CallEnd::kOutgoing : bye ? CallEnd::kAnswered : CallEnd::kMissed;
  // The gateway tells no moment of the answer: its talk time runs from
  // the start.
  if (bye || told.call.outgoing()) told.call.answer = told.call.firstSign;
  if (bye && Valid(told.call.end) && Valid(told.call.firstSign))
    told.call.talkSeconds =
        static_cast<int32_t>(std::max<int64_t>(0, Seconds(told.call.end) - Seconds(told.call.firstSign)));
  update.call = std::move(told);
  return update;
}

}  // namespace telo::lineserver
