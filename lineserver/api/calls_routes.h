#pragma once

#include <functional>
#include <optional>
#include <string>

#include "access/guard.h"
#include "history/call_store.h"
#include "http/exchange.h"

// The history over HTTP:
//   GET /api/calls?line=&direction=&answered=&from=&to=&q=&limit=&before=
//       {"calls":[Call... newest first], "next": cursor|null}
//   GET /api/calls/{id}     Call; 404 for an id the history does not hold
//   GET /api/calls.csv?...  the export's CSV of the calls the filters match
namespace telo::lineserver::api {

// Runs a reading of the history (through the readers' connection, on the
// network's thread).
using CallsReading = std::function<void(const std::function<void(history::CallStore&)>&)>;

inline constexpr int kDefaultPage = 50;
inline constexpr int kMaxPage = 500;

// A query's filters and page, checked; or the reason it is refused (400).
struct CallsQuery {
  history::CallFilter filter;
  int limit = kDefaultPage;
  std::optional<history::PageCursor> before;
  std::string error;
};
// `paging`: limit and before are taken (the CSV takes every call).
CallsQuery ParseCallsQuery(const http::Fields& query, bool paging);

void AddCallRoutes(http::Router& router, access::Guard& guard, CallsReading reading);

}  // namespace telo::lineserver::api
