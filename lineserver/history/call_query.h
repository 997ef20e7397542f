#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "calls/call_record.h"

namespace telo::history {

// Which calls a query returns. Every field is optional; all that are given
// must hold.
struct CallFilter {
  std::optional<int> line;  // the global line the call was on
  std::optional<calls::CallDirection> direction;
  // true: the call was answered (it has an answer time); false: it was not
  // (missed, cut before the answer, or still ringing).
  std::optional<bool> answered;
  // The first sign within [from, to], local "YYYY-MM-DD HH:MM:SS"; empty:
  // open (ParseDateBound makes them from a date).
  std::string from, to;
  // Text anywhere in the number or the name, ASCII letters in either case;
  // taken as plain text: '%', '_' and '\' are no wildcards. Empty: any.
  std::string search;
  // Only the calls that have ended (none in progress).
  bool endedOnly = false;
};

// A page cursor as CallPage gives it; none when `text` is not one (the
// caller answers it as bad input).
struct PageCursor {
  std::string firstSign;  // "YYYY-MM-DD HH:MM:SS"
  int64_t row = 0;
};
std::optional<PageCursor> ParseCursor(const std::string& text);
std::string FormatCursor(const PageCursor& cursor);

}  // namespace telo::history
