#pragma once

#include <cstdint>
#include <string>

namespace telo::monitors {

// The device library as the line board and call log rules call it. Texts are
// UTF-8: the adapter over the real library converts the library's 8-bit
// ANSI texts as it copies and frees them; a null text is empty.
class DeviceLibrary {
 public:
  virtual ~DeviceLibrary() = default;
  virtual int32_t GetLineCount() = 0;
  virtual std::string GetCallerID(int32_t line) = 0;
  virtual std::string GetDialDigit(int32_t line) = 0;
  virtual std::string GetDTMFs(int32_t line) = 0;
  virtual int32_t GetRingCount(int32_t line) = 0;
  virtual bool IsPickup(int32_t line) = 0;
  virtual int32_t GetDirection(int32_t line) = 0;
  virtual int32_t GetLastDirection(int32_t line) = 0;
  virtual std::string GetLastCallerID(int32_t line) = 0;
  virtual std::string GetLastDialDigit(int32_t line) = 0;
  virtual std::string GetLastDTMFs(int32_t line) = 0;
  virtual int32_t GetLastTalkTime(int32_t line) = 0;
};

}  // namespace telo::monitors
