#pragma once

// The rules' view of norvanetelo.dll, for the Windows programs: the same
// adapter over the functions linked at load or bound at first call.

#include <windows.h>

#include "device_library.h"
#include "lazy_binder.h"
#include "norvanetelo.h"

namespace telo::monitors {

// The library functions the rules call.
struct TeloFunctions {
  LONG(WINAPI* GetLineCount)();
  BSTR(WINAPI* GetCallerID)(LONG);
  BSTR(WINAPI* GetDialDigit)(LONG);
  BSTR(WINAPI* GetDTMFs)(LONG);
  LONG(WINAPI* GetRingCount)(LONG);
  LONG(WINAPI* IsPickup)(LONG);
  LONG(WINAPI* GetDirection)(LONG);
  LONG(WINAPI* GetLastDirection)(LONG);
  BSTR(WINAPI* GetLastCallerID)(LONG);
  BSTR(WINAPI* GetLastDialDigit)(LONG);
  BSTR(WINAPI* GetLastDTMFs)(LONG);
  LONG(WINAPI* GetLastTalkTime)(LONG);
};

// For a program linked with the import library.
inline TeloFunctions LinkedTeloFunctions() {
  return {&::TELO_GetLineCount,    &::TELO_GetCallerID,      &::TELO_GetDialDigit, &::TELO_GetDTMFs,
          &::TELO_GetRingCount,    &::TELO_IsPickup,         &::TELO_GetDirection, &::TELO_GetLastDirection,
          &::TELO_GetLastCallerID, &::TELO_GetLastDialDigit, &::TELO_GetLastDTMFs, &::TELO_GetLastTalkTime};
}

// For a program that binds each function at its first call.
inline TeloFunctions LazyTeloFunctions() {
  return {&lazy::TELO_GetLineCount,     &lazy::TELO_GetCallerID,      &lazy::TELO_GetDialDigit,
          &lazy::TELO_GetDTMFs,         &lazy::TELO_GetRingCount,     &lazy::TELO_IsPickup,
          &lazy::TELO_GetDirection,     &lazy::TELO_GetLastDirection, &lazy::TELO_GetLastCallerID,
          &lazy::TELO_GetLastDialDigit, &lazy::TELO_GetLastDTMFs,     &lazy::TELO_GetLastTalkTime};
}

// What the line board forms call besides the rules: the devices' start and
// stop, and the way line events reach the form.
struct TeloFormFunctions {
  TeloFunctions rules;
  LONG(WINAPI* StartDevice)();
  void(WINAPI* StopDevice)();
  void(WINAPI* SetMessage)(HWND, UINT);
  void(WINAPI* SetCallback)(TELO_CALLBACK);
};

inline TeloFormFunctions LinkedTeloFormFunctions() {
  return {LinkedTeloFunctions(), &::TELO_StartDevice, &::TELO_StopDevice, &::TELO_SetMessage, &::TELO_SetCallback};
}

inline TeloFormFunctions LazyTeloFormFunctions() {
  return {LazyTeloFunctions(), &lazy::TELO_StartDevice, &lazy::TELO_StopDevice, &lazy::TELO_SetMessage,
          &lazy::TELO_SetCallback};
}

// Copies each text result (8-bit ANSI, null as empty) into UTF-8 and frees
// it. Booleans are read on their low 16 bits, as some callers of the library
// do.
class TeloDeviceLibrary final : public DeviceLibrary {
 public:
  explicit TeloDeviceLibrary(const TeloFunctions& functions) : f_(functions) {}
  int32_t GetLineCount() override { return f_.GetLineCount(); }
  std::string GetCallerID(int32_t line) override { return Take(f_.GetCallerID(line)); }
  std::string GetDialDigit(int32_t line) override { return Take(f_.GetDialDigit(line)); }
  std::string GetDTMFs(int32_t line) override { return Take(f_.GetDTMFs(line)); }
  int32_t GetRingCount(int32_t line) override { return f_.GetRingCount(line); }
  bool IsPickup(int32_t line) override { return (f_.IsPickup(line) & 0xFFFF) != 0; }
  int32_t GetDirection(int32_t line) override { return f_.GetDirection(line); }
  int32_t GetLastDirection(int32_t line) override { return f_.GetLastDirection(line); }
  std::string GetLastCallerID(int32_t line) override { return Take(f_.GetLastCallerID(line)); }
  std::string GetLastDialDigit(int32_t line) override { return Take(f_.GetLastDialDigit(line)); }
  std::string GetLastDTMFs(int32_t line) override { return Take(f_.GetLastDTMFs(line)); }
  int32_t GetLastTalkTime(int32_t line) override { return f_.GetLastTalkTime(line); }

  // The library's text as UTF-8; frees `text`.
  static std::string Take(BSTR text);

 private:
  TeloFunctions f_;
};

}  // namespace telo::monitors
