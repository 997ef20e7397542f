#pragma once

// The polling monitors' rules: one row per line, nine values per row read
// from the device library at start and at every tick, and the device
// exchange from two drop-down lists. PollWatch and PollBoard share them and
// differ only in a PollStyle.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "board.h"

namespace telo::monitors {

// The device library as the polling monitors call it. Booleans are the
// library's raw 32-bit results, so that each monitor's own reading of them
// is part of the rules. Texts are UTF-8: the adapter over the real library
// converts its 8-bit ANSI texts as it copies and frees them; null is empty.
class PollLibrary {
 public:
  virtual ~PollLibrary() = default;
  virtual int32_t StartDevice() = 0;
  virtual void StopDevice() = 0;
  virtual int32_t GetDeviceCount() = 0;
  virtual int32_t GetLineCount() = 0;
  virtual int32_t GetDirection(int32_t line) = 0;
  virtual std::string GetCallerID(int32_t line) = 0;
  virtual std::string GetDialDigit(int32_t line) = 0;
  virtual std::string GetDTMFs(int32_t line) = 0;
  virtual int32_t IsRing(int32_t line) = 0;
  virtual int32_t GetRingCount(int32_t line) = 0;
  virtual int32_t IsPickup(int32_t line) = 0;
  virtual int32_t GetLastTalkTime(int32_t line) = 0;
  virtual int32_t GetLineOfDevice(int32_t line) = 0;
  virtual void SwapDevice(int32_t device1, int32_t device2) = 0;
};

enum class BooleanStyle {
  kMinusOne,   // low 8 bits; "-1" or "0"
  kTrueFalse,  // low 16 bits; "True" or "False"
};

struct PollStyle {
  BooleanStyle booleans;
  bool stopAtClose;
};

inline constexpr PollStyle kPollWatchStyle{BooleanStyle::kMinusOne, true};
// PollBoard leaves the devices running when it closes, as it always has.
inline constexpr PollStyle kPollBoardStyle{BooleanStyle::kTrueFalse, false};

inline constexpr int kPollColumnCount = 10;
inline constexpr std::array<const char*, kPollColumnCount> kPollHeaders = {
    "Line",   "Direction", "CallerID", "DialDigit",    "DTMFs",
    "IsRing", "RingCount", "IsPickup", "LastTalkTime", "LineOfDevice"};
inline constexpr std::array<int, kPollColumnCount> kPollColumnWidths = {60, 60, 100, 100, 100, 60, 70, 60, 80, 80};

std::string BooleanText(int32_t result, BooleanStyle style);

// The nine value cells of a line (columns 2 to 10), read in column order.
std::array<std::string, kPollColumnCount - 1> LineValues(PollLibrary& library, int32_t line, BooleanStyle style);

// The form's start: starts the devices (whatever the result), makes one row
// per line with its values, and returns the device choices "1" to the device
// count for both drop-down lists.
std::vector<std::string> StartPolling(Board& board, PollLibrary& library, const PollStyle& style);

// One tick: the line count asked anew, the values of every line that has a
// row rewritten. Rows are made only at the start; a line beyond them has
// nowhere to go and is not read.
void PollTick(Board& board, PollLibrary& library, const PollStyle& style);

// A drop-down list's text as a device number: 0 when it is not a decimal
// integer (nothing chosen) or does not fit 32 bits.
int32_t DeviceNumber(const std::string& text);

// "Swap": the first list's device first; no check, the library judges.
void SwapChosenDevices(PollLibrary& library, const std::string& first, const std::string& second);

void ClosePolling(PollLibrary& library, const PollStyle& style);

// A window whose list fills the inner area above a bar of fixed height.
struct Place {
  int x, y, width, height;
  friend bool operator==(const Place&, const Place&) = default;
};
struct BarLayout {
  Place list, bar;
  friend bool operator==(const BarLayout&, const BarLayout&) = default;
};
// The bar keeps its height at the bottom even when it does not fit; the list
// takes the rest, never less than nothing (as when the window is minimised).
BarLayout LayOutBar(int innerWidth, int innerHeight, int barHeight);

}  // namespace telo::monitors
