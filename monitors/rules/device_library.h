#pragma once

#include <cstdint>
#include <string>

namespace telo::monitors {

// norvanetelo.dll as the monitors' rules and windows call it: one method per
// TELO_* function they use. Texts are UTF-8: the adapter over the real
// library converts the library's 8-bit ANSI texts as it copies and frees
// them; a null text is empty. Booleans are the library's raw 32-bit results,
// so that each monitor's own reading of them is part of its rules.
class DeviceLibrary {
 public:
  virtual ~DeviceLibrary() = default;

  virtual int32_t StartDevice() = 0;
  virtual void StopDevice() = 0;
  virtual int32_t GetDeviceCount() = 0;
  virtual int32_t GetLineCount() = 0;
  virtual int32_t GetLineOfDevice(int32_t line) = 0;
  virtual void SwapDevice(int32_t device1, int32_t device2) = 0;

  virtual std::string GetCallerID(int32_t line) = 0;
  virtual std::string GetDialDigit(int32_t line) = 0;
  virtual std::string GetDTMFs(int32_t line) = 0;
  virtual int32_t GetRingCount(int32_t line) = 0;
  virtual int32_t IsRing(int32_t line) = 0;
  virtual int32_t IsPickup(int32_t line) = 0;
  virtual int32_t GetDirection(int32_t line) = 0;

  virtual std::string GetLastCallerID(int32_t line) = 0;
  virtual std::string GetLastDialDigit(int32_t line) = 0;
  virtual std::string GetLastDTMFs(int32_t line) = 0;
  virtual int32_t GetLastTalkTime(int32_t line) = 0;
  virtual int32_t GetLastDirection(int32_t line) = 0;
};

// The monitors read the library's 32-bit booleans narrower, each as the
// callers it stands in for do: on the low byte, or on the low 16 bits.
inline bool LowByteTrue(int32_t result) { return (static_cast<uint32_t>(result) & 0xFFu) != 0; }
inline bool LowWordTrue(int32_t result) { return (static_cast<uint32_t>(result) & 0xFFFFu) != 0; }

}  // namespace telo::monitors
