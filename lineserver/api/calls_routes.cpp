#include "api/calls_routes.h"

#include <charconv>
#include <sstream>

#include "api/access_routes.h"
#include "api/body.h"
#include "history/csv_export.h"
#include "live/live_json.h"
#include "names/text.h"

namespace telo::lineserver::api {
namespace {

std::optional<int> Number(const std::string& text, int low, int high) {
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < low || n > high) return std::nullopt;
  return n;
}

// A date bound: "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or with a 'T' between.
std::optional<std::string> Bound(std::string text, bool end) {
  if (text.size() == 19 && text[10] == 'T') text[10] = ' ';
  return history::ParseDateBound(text, end);
}

live::Json CallJson(const history::StoredCall& stored) { return live::ToJson(stored.call); }

// The reading, or 503 when the history cannot be read.
std::optional<http::Response> Read(const CallsReading& reading, const std::function<void(history::CallStore&)>& read) {
  try {
    reading(read);
  } catch (const std::exception&) {
    return http::Error(503, "the history cannot be read now");
  }
  return std::nullopt;
}

}  // namespace

CallsQuery ParseCallsQuery(const http::Fields& query, bool paging) {
  CallsQuery q;
  auto fail = [&](std::string why) {
    q.error = std::move(why);
    return q;
  };
  for (const auto& [key, value] : query) {
    if (key == "line") {
      const auto line = Number(value, 1, 9999);
      if (!line) return fail("line: a line number from 1");
      q.filter.line = *line;
    } else if (key == "direction") {
      if (value != "incoming" && value != "outgoing") return fail("direction: incoming or outgoing");
      q.filter.direction = value == "outgoing" ? calls::CallDirection::kOutgoing : calls::CallDirection::kIncoming;
    } else if (key == "answered") {
      if (value != "true" && value != "false") return fail("answered: true or false");
      q.filter.answered = value == "true";
    } else if (key == "from" || key == "to") {
      const auto bound = Bound(value, key == "to");
      if (!bound) return fail(key + ": YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS (local time)");
      (key == "from" ? q.filter.from : q.filter.to) = *bound;
    } else if (key == "q") {
      // Any text to look for, quotes and SQL's wildcards too; no control
      // character (the history's search text keeps one between number and
      // name) and not longer than a name may be.
      if (value.size() > names::kMaxEntryLength)
        return fail("q: longer than " + std::to_string(names::kMaxEntryLength) + " bytes");
      if (!names::IsValidUtf8(value)) return fail("q: not UTF-8");
      for (const char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("q: holds a control character");
      q.filter.search = value;
    } else if (paging && key == "limit") {
      const auto limit = Number(value, 1, kMaxPage);
      if (!limit) return fail("limit: from 1 to " + std::to_string(kMaxPage));
      q.limit = *limit;
    } else if (paging && key == "before") {
      q.before = history::ParseCursor(value);
      if (!q.before) return fail("before: not a cursor this server gave");
    } else {
      return fail("unknown parameter: " + key);
    }
  }
  return q;
}

void AddCallRoutes(http::Router& router, access::Guard& guard, CallsReading reading) {
  router.Add(
      "GET", "/api/calls", Guarded(guard, [reading](const http::Request& request) {
        const CallsQuery q = ParseCallsQuery(request.query, true);
        if (!q.error.empty()) return http::Error(400, q.error);
        history::CallPage page;
        if (auto failed = Read(reading, [&](history::CallStore& s) { page = s.Page(q.filter, q.limit, q.before); }))
          return *failed;
        live::Json calls = live::Json::array();
        for (const auto& c : page.calls) calls.push_back(CallJson(c));
        return http::JsonBody(live::Dump(
            live::Json{{"calls", std::move(calls)}, {"next", page.next ? live::Json(*page.next) : nullptr}}));
      }));
  router.Add("GET", "/api/calls.csv", Guarded(guard, [reading](const http::Request& request) {
               const CallsQuery q = ParseCallsQuery(request.query, false);
               if (!q.error.empty()) return http::Error(400, q.error);
               std::ostringstream csv;
               if (auto failed = Read(reading, [&](history::CallStore& s) { history::WriteCsv(s, q.filter, csv); }))
                 return *failed;
               http::Response r;
               r.contentType = "text/csv; charset=utf-8";
               r.body = csv.str();
               r.headers.emplace_back("Content-Disposition", "attachment; filename=\"calls.csv\"");
               return r;
             }));
  router.Add("GET", "/api/calls/{id}", Guarded(guard, [reading](const http::Request& request) {
               const std::string id = http::Param(request, "id");
               std::optional<history::StoredCall> call;
               if (id.size() <= 64)
                 if (auto failed = Read(reading, [&](history::CallStore& s) { call = s.Find(id); })) return *failed;
               if (!call) return http::Error(404, "no such call");
               return http::JsonBody(live::Dump(CallJson(*call)));
             }));
}

}  // namespace telo::lineserver::api
