// The NCID call log both ways at the sizes the line server must handle: an
// ncidd cidcall.log of 100 000 lines read into calls and messages (the part
// of `lineserver import-ncid` before the store; the whole import has 10 s),
// and 100 000 stored calls written as the ...LOG: lines a client gets at
// connect (the log must reach the client's 300 line within 100 ms).
// Run as: ncid_log_bench [lines]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "calls/ncid_log.h"

namespace {

using bench::Best;

using namespace telo;
using lineserver::LocalTime;

std::string Two(int v) { return std::string(1, char('0' + v / 10)) + char('0' + v % 10); }

// A year of nine busy lines as ncidd logs it: most calls a modem's CID
// alone, some with the END of a gateway, outgoing calls, calls waiting,
// hung-up and blocked calls, messages.
std::string Log(size_t lines, size_t& bytes) {
  std::string log;
  size_t written = 0;
  for (size_t call = 0; written < lines; ++call) {
    const int day = static_cast<int>(call / 300 % 28) + 1;
    const int month = static_cast<int>(call / 8400 % 12) + 1;
    const int minute = static_cast<int>(call % 1440);
    const std::string date = Two(month) + Two(day) + "2026";
    const std::string time = Two(minute / 60) + Two(minute % 60);
    const std::string line = "0" + std::to_string(call % 9 + 1);
    const std::string number = "40755" + std::to_string(10000 + call % 50000);
    const std::string pairs = "*DATE*" + date + "*TIME*" + time + "*LINE*" + line + "*NMBR*" + number +
                              "*MESG*NONE*NAME*CALLER " + std::to_string(call % 700) + "*";
    const char* type = call % 20 == 0 ? "OUT" : call % 25 == 0 ? "WID" : call % 50 == 0 ? "HUP" : "CID";
    log += std::string(type) + ": " + pairs + "\n";
    ++written;
    if (call % 4 == 0 && written < lines && type[0] != 'W') {
      const std::string stamp = Two(month) + "/" + Two(day) + "/2026 " + time.substr(0, 2) + ":" + time.substr(2) + ":";
      log += "END: *HTYPE*" + std::string(call % 8 == 0 ? "BYE" : "CANCEL") + "*DATE*" + date + "*TIME*" + time +
             "*SCALL*" + stamp + "05*ECALL*" + stamp + "59*CTYPE*" + (type[0] == 'O' ? "OUT" : "IN") + "*LINE*" + line +
             "*NMBR*" + number + "*NAME*CALLER*\n";
      ++written;
    }
    if (call % 100 == 0 && written < lines) {
      log += "MSG: Lunch is ready ***DATE*" + date + "*TIME*" + time + "*NAME*-*NMBR*-*LINE*-*MTYPE*-*\n";
      ++written;
    }
  }
  bytes = log.size();
  return log;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t lines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  size_t bytes = 0;
  const std::string text = Log(lines, bytes);

  size_t calls = 0;
  size_t messages = 0;
  const double importMs = Best(5, [&] {
    const lineserver::ImportedLog log = lineserver::ImportNcidLog(text);
    calls = log.calls.size();
    messages = log.messages.size();
  });
  double parseMs = Best(5, [&] {
    size_t at = 0;
    size_t known = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      known +=
          lineserver::ParseLogLine(std::string_view(text).substr(at, end - at)).kind != lineserver::LogKind::kUnknown;
      at = end + 1;
    }
    if (known == 0) std::printf("?");
  });
  std::printf("import-ncid parse+group: %zu lines (%.1f MB) -> %zu calls, %zu messages\n", lines, bytes / 1e6, calls,
              messages);
  std::printf("  lines alone: %8.1f ms  (%.2f M lines/s)\n", parseMs, lines / parseMs / 1e3);
  std::printf("  into calls:  %8.1f ms  (%.2f M lines/s; the whole import has 10 000 ms)\n", importMs,
              lines / importMs / 1e3);

  // The log at connect: a store of `lines` calls as their LOG lines.
  std::vector<calls::CallRecord> stored(lines);
  for (size_t i = 0; i < stored.size(); ++i) {
    calls::CallRecord& c = stored[i];
    c.label = "0" + std::to_string(i % 9 + 1);
    c.number = "40755" + std::to_string(10000 + i % 50000);
    c.direction = i % 20 == 0 ? calls::CallDirection::kOutgoing : calls::CallDirection::kIncoming;
    c.firstSign = {2026, static_cast<int>(i % 12) + 1, static_cast<int>(i % 28) + 1, 9, 5, 3};
    c.end = {2026, static_cast<int>(i % 12) + 1, static_cast<int>(i % 28) + 1, 9, 7, 41};
    c.ending = i % 3 == 0 ? calls::CallEnd::kMissed : calls::CallEnd::kAnswered;
  }
  size_t logLines = 0;
  size_t logBytes = 0;
  const double formatMs = Best(5, [&] {
    std::vector<std::string> out;
    out.reserve(stored.size() * 2 + 2);
    for (const calls::CallRecord& c : stored) lineserver::AppendCallLog({c, "CALLER NAME", false}, out);
    lineserver::AppendLogEnd(stored.size(), 0, LocalTime{}, out);
    logLines = out.size();
    logBytes = 0;
    for (const std::string& l : out) logBytes += l.size() + 2;
  });
  std::printf("call log at connect: %zu calls -> %zu lines (%.1f MB)\n", stored.size(), logLines, logBytes / 1e6);
  std::printf("  formatted:   %8.1f ms  (the log has 100 ms to the client's 300 line)\n", formatMs);
  return 0;
}
