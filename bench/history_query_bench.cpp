// Reading the history as the HTTP API does: one page of 50 calls, newest
// first, with each of the filters the page offers, over a file of many
// calls (100 000 unless told), through a read-only connection as the
// server's readers use. Prints the median and the 99th percentile of each,
// the unfiltered page first: the query alone, and the whole answer of
// GET /api/calls at the server (the route: the query's parameters checked,
// the page read, its JSON made).
//
// Run as: history_query_bench [DIR] [CALLS]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "access/guard.h"
#include "api/calls_routes.h"
#include "bench/history_fill.h"
#include "history/call_store.h"

namespace {

using bench::Clock;
using bench::Ms;

using telo::history::CallFilter;

struct Case {
  const char* what;
  CallFilter filter;
  const char* query;  // the same as GET /api/calls's parameters
  int pagesDeep = 0;  // follow the cursor this many pages first
};

struct Figures {
  double median, p99;
};
Figures Of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const int calls = argc > 2 ? std::stoi(argv[2]) : 100000;
  const fs::path file = dir / ("history_query_bench." + std::to_string(getpid()) + ".db");
  const auto filling = Clock::now();
  auto writer = telo::history::CallStore::Open(file);
  for (int i = 0; i < calls; ++i) {
    telo::history::StoredCall s = telo::bench::BenchCall(i);
    telo::bench::FinishBenchCall(i, s);
    writer->Put(s, false);
  }
  std::printf("history on %s, %d calls stored in %.1f s\n", dir.string().c_str(), calls,
              std::chrono::duration<double>(Clock::now() - filling).count());
  telo::history::CallStore::Options read;
  read.readOnly = true;
  auto store = telo::history::CallStore::Open(file, read);

  std::vector<Case> cases(10);
  cases[0] = {"no filter", {}, ""};
  cases[1] = {"no filter, page 20", {}, "", 19};
  cases[2] = {"line 4", {}, "line=4"};
  cases[2].filter.line = 4;
  cases[3] = {"outgoing", {}, "direction=outgoing"};
  cases[3].filter.direction = telo::calls::CallDirection::kOutgoing;
  cases[4] = {"missed", {}, "answered=false"};
  cases[4].filter.answered = false;
  cases[5] = {"line 4, missed", {}, "line=4&answered=false"};
  cases[5].filter.line = 4;
  cases[5].filter.answered = false;
  cases[6] = {"one day", {}, "from=2026-03-10&to=2026-03-10"};
  cases[6].filter.from = "2026-03-10 00:00:00";
  cases[6].filter.to = "2026-03-10 23:59:59";
  cases[7] = {"search a number (rare)", {}, "q=104321"};
  cases[7].filter.search = "104321";
  cases[8] = {"search a name", {}, "q=customer%2012"};
  cases[8].filter.search = "customer 12";
  cases[9] = {"search, none found", {}, "q=nobody"};
  cases[9].filter.search = "nobody";

  telo::access::Guard guard({dir / "no-password", false});
  telo::lineserver::http::Router router;
  telo::lineserver::api::AddCallRoutes(router, guard,
                                       [&](const std::function<void(telo::history::CallStore&)>& r) { r(*store); });
  std::printf("%-26s %-30s %-30s\n", "GET /api/calls, 50 calls", "the query", "the route (JSON)");
  for (const Case& c : cases) {
    std::vector<double> query, route;
    size_t rows = 0;
    for (int run = 0; run < 30; ++run) {
      std::optional<telo::history::PageCursor> before;
      for (int page = 0; page < c.pagesDeep; ++page) {
        const auto skipped = store->Page(c.filter, 50, before);
        before = telo::history::ParseCursor(skipped.next.value_or(""));
      }
      auto at = Clock::now();
      const auto page = store->Page(c.filter, 50, before);
      query.push_back(Ms(Clock::now() - at));
      rows = page.calls.size();
      telo::lineserver::http::Request request;
      request.method = "GET";
      std::string target = std::string("/api/calls?limit=50&") + c.query;
      if (before) target += "&before=" + telo::history::FormatCursor(*before);
      telo::lineserver::http::ParseTarget(target, request.path, request.query);
      at = Clock::now();
      const auto answer = router.Handle(request);
      route.push_back(Ms(Clock::now() - at));
      if (answer.status != 200) std::printf("%s: %d %s\n", c.what, answer.status, answer.body.c_str());
    }
    const Figures q = Of(query), r = Of(route);
    std::printf("%-26s median %7.3f p99 %7.3f ms   median %7.3f p99 %7.3f ms   (%zu calls)\n", c.what, q.median, q.p99,
                r.median, r.p99, rows);
  }
  store.reset();
  writer.reset();
  for (const char* suffix : {"", "-wal", "-shm", ".lock"}) fs::remove(file.string() + suffix);
  return 0;
}
