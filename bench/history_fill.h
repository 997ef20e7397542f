#pragma once

// The calls the history benchmarks store: call `i` of a busy office's
// lines, nine a device, a call a minute or so.

#include <string>

#include "history/call_store.h"

namespace telo::bench {

// Call `i` as it is when it starts, before its caller ID.
inline history::StoredCall BenchCall(int i) {
  history::StoredCall s;
  s.call.id = "bench-" + std::to_string(i);
  s.call.serial = i % 18 < 9 ? "PK-1" : "PK-2";
  s.call.line = 1 + i % 18;
  s.call.deviceLine = 1 + i % 9;
  s.call.label = (s.call.line < 10 ? "0" : "") + std::to_string(s.call.line);
  // About a thousand calls a day, from the first of a month on.
  const int minutes = i * 3 / 2;
  s.call.firstSign = {
      2026, 3 + minutes / (60 * 24 * 28), 1 + minutes / (60 * 24) % 28, minutes / 60 % 24, minutes % 60, i % 60};
  return s;
}

// What the call became: every fifth outgoing, a third of the incoming ones
// missed, names for some numbers.
inline void FinishBenchCall(int i, history::StoredCall& s) {
  s.call.number = "0912" + std::to_string(100000 + i % 5000);
  if (i % 7 == 0) s.name = s.call.name = "CUSTOMER " + std::to_string(i % 5000);
  s.call.rings = 1 + i % 5;
  const bool outgoing = i % 5 == 0;
  s.call.direction = outgoing ? calls::CallDirection::kOutgoing : calls::CallDirection::kIncoming;
  const bool answered = outgoing || i % 3 != 0;
  s.answered = answered;
  s.call.answer = s.call.firstSign;
  s.call.ending = outgoing ? calls::CallEnd::kOutgoing : answered ? calls::CallEnd::kAnswered : calls::CallEnd::kMissed;
  s.call.end = s.call.firstSign;
}

}  // namespace telo::bench
