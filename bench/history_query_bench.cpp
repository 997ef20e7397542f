// Reading the history as the HTTP API does: one page of 50 calls, newest
// first, with each of the filters the page offers, over a file of many
// calls (100 000 unless told), through a read-only connection as the
// server's readers use. Prints the median and the 99th percentile of each,
// the unfiltered page first.
//
// Run as: history_query_bench [DIR] [CALLS]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/history_fill.h"
#include "history/call_store.h"

namespace {

using Clock = std::chrono::steady_clock;
using telo::history::CallFilter;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Case {
  const char* what;
  CallFilter filter;
  int pagesDeep = 0;  // follow the cursor this many pages first
};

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
  cases[0].what = "no filter";
  cases[1].what = "no filter, page 20";
  cases[1].pagesDeep = 19;
  cases[2].what = "line 4";
  cases[2].filter.line = 4;
  cases[3].what = "outgoing";
  cases[3].filter.direction = telo::calls::CallDirection::kOutgoing;
  cases[4].what = "missed";
  cases[4].filter.answered = false;
  cases[5].what = "line 4, missed";
  cases[5].filter.line = 4;
  cases[5].filter.answered = false;
  cases[6].what = "one day";
  cases[6].filter.from = "2026-03-10 00:00:00";
  cases[6].filter.to = "2026-03-10 23:59:59";
  cases[7].what = "search a number (rare)";
  cases[7].filter.search = "104321";
  cases[8].what = "search a name";
  cases[8].filter.search = "customer 12";
  cases[9].what = "search, none found";
  cases[9].filter.search = "nobody";
  for (const Case& c : cases) {
    std::vector<double> ms;
    size_t rows = 0;
    for (int run = 0; run < 30; ++run) {
      std::optional<telo::history::PageCursor> before;
      for (int page = 0; page < c.pagesDeep; ++page) {
        const auto skipped = store->Page(c.filter, 50, before);
        before = telo::history::ParseCursor(skipped.next.value_or(""));
      }
      const auto at = Clock::now();
      const auto page = store->Page(c.filter, 50, before);
      ms.push_back(Ms(Clock::now() - at));
      rows = page.calls.size();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-26s median %7.3f ms   p99 %7.3f ms   (%zu calls)\n", c.what, ms[ms.size() / 2],
                ms[ms.size() * 99 / 100], rows);
  }
  store.reset();
  writer.reset();
  for (const char* suffix : {"", "-wal", "-shm", ".lock"}) fs::remove(file.string() + suffix);
  return 0;
}
