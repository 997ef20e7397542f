// Small text helpers shared by the command line, the script language and the
// event log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace devsim {

// Renders bytes so that every log line stays one line of printable ASCII:
// a backslash becomes "\\", other bytes outside 0x20..0x7E become "\xHH".
std::string escapeBytes(std::string_view bytes);

// Reverses escapeBytes and understands the usual C-like escapes
// (\\ \" \, \n \r \t \0 \xHH). On failure returns nullopt and sets error.
std::optional<std::string> unescape(std::string_view text, std::string& error);

// A duration is a whole number of milliseconds, optionally with the unit
// "ms" or "s" ("250", "250ms", "3s").
std::optional<long> parseDuration(std::string_view text);

// A whole non-negative decimal number without sign or unit.
std::optional<long> parseNumber(std::string_view text);

}  // namespace devsim
