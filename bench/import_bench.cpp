// import-ncid's path for a large call log: a cidcall.log of LINES lines (a
// CID and its END for each call), read, grouped into calls and stored in a
// new history file, then imported again (which adds nothing).
//
// Run as: import_bench [DIR] [LINES]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_clock.h"
#include "calls/ncid_log.h"
#include "history/ncid_import.h"
#include "names/text.h"

namespace {

using bench::Ms;

std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string MakeLog(size_t lines) {
  std::string log;
  log.reserve(lines * 160);
  for (size_t i = 0; i < lines / 2; ++i) {
    const int day = 1 + static_cast<int>(i / 1440) % 28, month = 1 + static_cast<int>(i / (1440 * 28)) % 12;
    const int hour = static_cast<int>(i / 60) % 24, minute = static_cast<int>(i) % 60;
    const std::string date = Two(month) + Two(day) + "2025", time = Two(hour) + Two(minute);
    const std::string number = "0900" + std::to_string(100000 + i % 50000), line = "0" + std::to_string(1 + i % 9);
    const std::string stamp = Two(month) + "/" + Two(day) + "/2025 " + Two(hour) + ":" + Two(minute);
    log += "CID: *DATE*" + date + "*TIME*" + time + "*LINE*" + line + "*NMBR*" + number + "*MESG*NONE*NAME*CALLER " +
           std::to_string(i % 977) + "*\n";
    log += "END: *HTYPE*" + std::string(i % 3 == 0 ? "CANCEL" : "BYE") + "*DATE*" + date + "*TIME*" + time + "*SCALL*" +
           stamp + ":01*ECALL*" + stamp + ":40*CTYPE*IN*LINE*" + line + "*NMBR*" + number + "*NAME*CALLER " +
           std::to_string(i % 977) + "*\n";
  }
  return log;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "import_bench";
  const size_t lines = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path logFile = dir / "cidcall.log";
  telo::names::WriteTextFileAtomically(logFile, MakeLog(lines));

  for (const char* pass : {"first", "again"}) {
    const auto start = std::chrono::steady_clock::now();
    const std::string text = telo::names::ReadTextFile(logFile);
    const auto log = telo::lineserver::ImportNcidLog(text);
    const auto read = std::chrono::steady_clock::now();
    const auto store = telo::history::CallStore::Open(dir / "calls.db");
    const auto done = telo::history::ImportLog(*store, log);
    const auto end = std::chrono::steady_clock::now();
    std::printf(
        "import-ncid %s: %zu lines, %zu calls: read %.1f ms, stored %.1f ms, total %.1f ms (target 10000 ms);"
        " %lld added, %lld already there\n",
        pass, log.lines, done.calls, Ms(read - start), Ms(end - read), Ms(end - start),
        static_cast<long long>(done.counts.added), static_cast<long long>(done.counts.present));
  }
  fs::remove_all(dir);
  return 0;
}
