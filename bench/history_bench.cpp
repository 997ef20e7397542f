// Storing calls in the history: the writes of one call's life as the call
// model makes them (its start, caller ID, two rings without a sync, its end
// with one), on a real SQLite file. Prints the median and the 99th
// percentile of a whole call, of one write in progress and of the end.
//
// Run as: history_bench [DIR] [CALLS]  (DIR: where the file goes, default
// the system's temporary folder; put it on the disk the server would use)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/history_fill.h"
#include "history/call_store.h"

namespace {

using bench::Clock;
using bench::Ms;

void Print(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-28s median %7.3f ms   p99 %7.3f ms   (%zu)\n", what, ms[ms.size() / 2], ms[ms.size() * 99 / 100],
              ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const int calls = argc > 2 ? std::stoi(argv[2]) : 2000;
  const fs::path file = dir / ("history_bench." + std::to_string(getpid()) + ".db");
  std::vector<double> whole, progress, end;
  {
    auto store = telo::history::CallStore::Open(file);
    for (int i = 0; i < calls; ++i) {
      telo::history::StoredCall s = telo::bench::BenchCall(i);
      const auto start = Clock::now();
      for (int step = 0; step < 4; ++step) {
        const auto at = Clock::now();
        if (step == 1) s.call.number = "0912" + std::to_string(100000 + i);
        if (step >= 2) s.call.rings = step - 1;
        store->Put(s, false);
        progress.push_back(Ms(Clock::now() - at));
      }
      telo::bench::FinishBenchCall(i, s);
      const auto at = Clock::now();
      store->Put(s, true);
      end.push_back(Ms(Clock::now() - at));
      whole.push_back(Ms(Clock::now() - start));
    }
  }
  std::printf("history on %s, %d calls\n", dir.string().c_str(), calls);
  Print("a whole call (5 writes)", whole);
  Print("a write in progress", progress);
  Print("the end (synced)", end);
  for (const char* suffix : {"", "-wal", "-shm", ".lock"}) fs::remove(file.string() + suffix);
  return 0;
}
