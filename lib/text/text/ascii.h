#pragma once

// ASCII case and blanks, whatever the locale: protocol words (HTTP headers,
// host names, URL schemes) compare without case in ASCII only.

#include <string>
#include <string_view>

namespace telo::text {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

// `text` without the spaces and tabs at either end.
inline std::string TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

}  // namespace telo::text
