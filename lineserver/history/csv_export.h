#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "history/call_store.h"

namespace telo::history {

// A field as RFC 4180 writes it: quoted (with its quotes doubled) when it
// holds a quote, a comma, a CR or an LF; as it is otherwise.
std::string CsvField(const std::string& text);

// The history's calls whose first sign is within [from, to] (either empty:
// open) as CSV: a header row, then one row per call, oldest first, lines
// ended by CRLF. The texts are written as stored (UTF-8). The number of
// calls written.
int64_t WriteCsv(CallStore& store, const std::string& from, const std::string& to, std::ostream& out);
// The same of the calls that match `filter`.
int64_t WriteCsv(CallStore& store, const CallFilter& filter, std::ostream& out);

// A --from or --to value: "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS". A date
// alone starts at its first second (`end` false) or ends at its last. None
// when the text is not such a date.
std::optional<std::string> ParseDateBound(const std::string& text, bool end);

}  // namespace telo::history
