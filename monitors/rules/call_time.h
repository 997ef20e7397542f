#pragma once

#include <string>

namespace telo::monitors {

// A local date and time as the call log keeps it: days since 30 December
// 1899, the fraction being the time of day. 0 is that date at midnight.
using DateTime = double;

struct CivilTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int dayOfWeek = 6;  // 0 Sunday
};

DateTime ToDateTime(const CivilTime& time);
// To the nearest millisecond.
CivilTime ToCivil(DateTime value);

// The user's date and time formats: the Windows build asks the system's
// locale, the tests use a fixed format.
class LocaleFormats {
 public:
  virtual ~LocaleFormats() = default;
  virtual std::string ShortDate(const CivilTime& time) const = 0;
  virtual std::string LongTime(const CivilTime& time) const = 0;
};

// The two ways the monitors write a call's start time.
enum class DateTimeText {
  // Short date, a blank and the long time; only the date at exactly midnight.
  kDateAndTime,
  // The same, except that the zero date gives the time alone.
  kGeneralDate,
};

std::string FormatDateTime(DateTime value, DateTimeText style, const LocaleFormats& formats);

// The computer's local date and time, with milliseconds.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual DateTime Now() = 0;
};

}  // namespace telo::monitors
