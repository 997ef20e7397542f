#include "stream_log.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

namespace telo::lineserver {

StreamLog::StreamLog() : stream_(stderr), owned_(false) {}

StreamLog::StreamLog(const std::filesystem::path& file) : owned_(true) {
  errno = 0;
#ifdef _WIN32
  stream_ = _wfopen(file.c_str(), L"a");
#else
  stream_ = std::fopen(file.c_str(), "a");
#endif
  if (!stream_) {
    const int error = errno;
    throw std::runtime_error("cannot open the log file \"" + file.string() +
                             "\": " + (error ? std::generic_category().message(error) : std::string("unknown error")));
  }
}

StreamLog::~StreamLog() {
  if (owned_) std::fclose(stream_);
}

std::string StreamLog::Format(std::string_view line) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char stamp[40];
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string text(stamp, n);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d ", static_cast<int>(millis));
  text += fraction;
  text.reserve(text.size() + line.size() + 1);
  for (const char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (u < 0x20 || u == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
      text += escaped;
    } else {
      text += c;
    }
  }
  text += '\n';
  return text;
}

void StreamLog::Write(std::string_view line) {
  const std::string text = Format(line);
  std::lock_guard lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fflush(stream_);
}

}  // namespace telo::lineserver
