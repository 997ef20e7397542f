#pragma once

#include "event_log.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

namespace telo::lineserver {

// The log as text lines, each prefixed with the local date and time
// ("2026-12-15 00:39:33.120 "), written whole and flushed at once, so that a
// line is on disk when Write returns and lines of several threads never mix.
// A control character in a line (a line end above all) is written escaped
// ("\n", "\x1b"): one event stays one line, whatever a peer managed to put
// into it.
class StreamLog final : public EventLog {
 public:
  // To standard error.
  StreamLog();
  // Appended to `file`, created if missing. Throws std::runtime_error naming
  // the file and the reason when it cannot be opened.
  explicit StreamLog(const std::filesystem::path& file);
  ~StreamLog() override;
  StreamLog(const StreamLog&) = delete;
  StreamLog& operator=(const StreamLog&) = delete;

  void Write(std::string_view line) override;

  // "YYYY-MM-DD HH:MM:SS.mmm ", then `line` escaped, then a line end.
  static std::string Format(std::string_view line);

 private:
  std::mutex mutex_;
  std::FILE* stream_;
  bool owned_;
};

}  // namespace telo::lineserver
