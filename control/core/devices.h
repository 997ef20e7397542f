#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tables.h"

namespace telo {

inline constexpr const char* kStartStateStarting = "Initialling";
inline constexpr const char* kStartStateStarted = "Initialled";
inline constexpr const char* kRepeatedStartMessage = "指令無效，請勿重複執行啟動指令!!";

// Finds the devices among the serial ports, numbers them and their lines,
// asks each for its user code and firmware version, and leaves their ports
// open and delivering to the interpreter. True when at least one device
// started. Refused with a message while a start is in progress or done.
// Throws Error when port discovery fails or a query cannot be written; the
// start state then stays "in progress" until StopDevice.
bool StartDevice(Module& m);

// The port name inside a management-service Name such as
// "USB Serial Port (COM3)"; empty when the Name holds no parentheses.
std::string PortNameFromDeviceName(const std::string& name);

// Closes the ports from the last position to the first. True when every port
// closed; a port that fails to close stops the loop there.
bool StopDevice(Module& m);

std::string GetDeviceSerialNo(const Module& m, int32_t DeviceID);
std::string ReadPrivateCode(const Module& m, int32_t DeviceID);
std::string GetFirmwareVersion(const Module& m, int32_t DeviceID);

// Stores a user code of 1 to 16 characters in the device whose port is at
// position DeviceID; each entry of `characters` is one character in 8-bit
// text. Sends all 16 positions and then asks for the stored code; the answer
// reaches ReadPrivateCode through the interpreter.
bool WritePrivateCode(Module& m, int32_t DeviceID, const std::vector<std::string>& characters);

// Exchanges the numbers of two devices, and with them their line ranges;
// calls in progress move with their lines.
bool SwapDevice(Module& m, int32_t DeviceID1, int32_t DeviceID2);

}  // namespace telo
