#pragma once

// The window of the polling monitors: a list of the lines above a bar with
// two drop-down lists of devices and a "Swap" button, refreshed by a 100 ms
// timer. PollWatch and PollBoard run the same window; a PollFormSpec holds
// where they differ.

#include <windows.h>

#include "lazy_binder.h"
#include "norvanetelo.h"
#include "poll_rules.h"

namespace telo::monitors {

// The library functions the polling monitors call.
struct PollFunctions {
  LONG(WINAPI* StartDevice)();
  void(WINAPI* StopDevice)();
  LONG(WINAPI* GetDeviceCount)();
  LONG(WINAPI* GetLineCount)();
  LONG(WINAPI* GetDirection)(LONG);
  BSTR(WINAPI* GetCallerID)(LONG);
  BSTR(WINAPI* GetDialDigit)(LONG);
  BSTR(WINAPI* GetDTMFs)(LONG);
  LONG(WINAPI* IsRing)(LONG);
  LONG(WINAPI* GetRingCount)(LONG);
  LONG(WINAPI* IsPickup)(LONG);
  LONG(WINAPI* GetLastTalkTime)(LONG);
  LONG(WINAPI* GetLineOfDevice)(LONG);
  void(WINAPI* SwapDevice)(LONG, LONG);
};

// For a program linked with the import library.
inline PollFunctions LinkedPollFunctions() {
  return {&::TELO_StartDevice,     &::TELO_StopDevice,   &::TELO_GetDeviceCount, &::TELO_GetLineCount,
          &::TELO_GetDirection,    &::TELO_GetCallerID,  &::TELO_GetDialDigit,   &::TELO_GetDTMFs,
          &::TELO_IsRing,          &::TELO_GetRingCount, &::TELO_IsPickup,       &::TELO_GetLastTalkTime,
          &::TELO_GetLineOfDevice, &::TELO_SwapDevice};
}

// For a program that binds each function at its first call.
inline PollFunctions LazyPollFunctions() {
  return {&lazy::TELO_StartDevice,     &lazy::TELO_StopDevice,   &lazy::TELO_GetDeviceCount,
          &lazy::TELO_GetLineCount,    &lazy::TELO_GetDirection, &lazy::TELO_GetCallerID,
          &lazy::TELO_GetDialDigit,    &lazy::TELO_GetDTMFs,     &lazy::TELO_IsRing,
          &lazy::TELO_GetRingCount,    &lazy::TELO_IsPickup,     &lazy::TELO_GetLastTalkTime,
          &lazy::TELO_GetLineOfDevice, &lazy::TELO_SwapDevice};
}

// The rules' library over the real functions: texts copied from the
// library's ANSI into UTF-8 and freed; booleans passed on raw.
class TeloPollLibrary final : public PollLibrary {
 public:
  explicit TeloPollLibrary(const PollFunctions& functions) : f_(functions) {}
  int32_t StartDevice() override { return f_.StartDevice(); }
  void StopDevice() override { f_.StopDevice(); }
  int32_t GetDeviceCount() override { return f_.GetDeviceCount(); }
  int32_t GetLineCount() override { return f_.GetLineCount(); }
  int32_t GetDirection(int32_t line) override { return f_.GetDirection(line); }
  std::string GetCallerID(int32_t line) override;
  std::string GetDialDigit(int32_t line) override;
  std::string GetDTMFs(int32_t line) override;
  int32_t IsRing(int32_t line) override { return f_.IsRing(line); }
  int32_t GetRingCount(int32_t line) override { return f_.GetRingCount(line); }
  int32_t IsPickup(int32_t line) override { return f_.IsPickup(line); }
  int32_t GetLastTalkTime(int32_t line) override { return f_.GetLastTalkTime(line); }
  int32_t GetLineOfDevice(int32_t line) override { return f_.GetLineOfDevice(line); }
  void SwapDevice(int32_t device1, int32_t device2) override { f_.SwapDevice(device1, device2); }

 private:
  PollFunctions f_;
};

// A control on the bar, in the bar's pixels at 96 dots per inch. A label is
// as wide as the room before its list: its text is cut there rather than
// drawn under the list when the face is wider than the one designed with.
struct BarControl {
  int x, y, width, height;
  const wchar_t* text;
};

struct PollFormSpec {
  const wchar_t* className;
  // PollWatch was designed by its outer size, PollBoard by its inner area.
  bool outerSize;
  int width, height;
  int barHeight;
  // The bar's border: a lowered bevel or a sunken picture box.
  DWORD barExStyle;
  BarControl label1, combo1, label2, combo2, button;
  // PollBoard adds its columns with their captions first and sets their
  // widths afterwards; PollWatch has them at design with their widths.
  bool widthsAfterCaptions;
  PollStyle style;
};

// Initialises COM on this thread, shows the form, runs the message loop and
// returns the program's exit code.
int RunPollForm(HINSTANCE instance, int show, const PollFormSpec& spec, PollLibrary& library);

}  // namespace telo::monitors
