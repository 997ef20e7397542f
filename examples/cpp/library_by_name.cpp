// library_by_name.cpp - the device library norvanetelo.dll loaded by name
// while the program runs, as a program does that must also start where the
// library is missing: start the devices, list them with their lines and the
// state of each line, and stop them. Needs no import library; norvanetelo.h
// only gives the functions' types.
//
//   library_by_name
//
// Exit code 0 when the devices were listed, 2 when norvanetelo.dll or one of
// its functions is missing, 3 when no device started.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>

#include "norvanetelo.h"

namespace {

// --8<-- [start:bind]
// The functions are exported under their plain names ("TELO_GetCallerID")
// by the 32-bit and the 64-bit library alike.
template <typename Function>
bool Bind(HMODULE library, const char* name, Function& function) {
  // Through a plain function pointer type: FARPROC's own type does not
  // match any of the library's.
  function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
  if (function == nullptr) std::printf("%s not found in norvanetelo.dll\n", name);
  return function != nullptr;
}

decltype(&TELO_StartDevice) StartDevice;
decltype(&TELO_StopDevice) StopDevice;
decltype(&TELO_GetDeviceCount) GetDeviceCount;
decltype(&TELO_GetLineCount) GetLineCount;
decltype(&TELO_GetLineOfDevice) GetLineOfDevice;
decltype(&TELO_GetDeviceSerialNo) GetDeviceSerialNo;
decltype(&TELO_GetFirmwareVersion) GetFirmwareVersion;
decltype(&TELO_IsPickup) IsPickup;
decltype(&TELO_GetLastCallerID) GetLastCallerID;

bool BindAll(HMODULE library) {
  return Bind(library, "TELO_StartDevice", StartDevice) && Bind(library, "TELO_StopDevice", StopDevice) &&
         Bind(library, "TELO_GetDeviceCount", GetDeviceCount) && Bind(library, "TELO_GetLineCount", GetLineCount) &&
         Bind(library, "TELO_GetLineOfDevice", GetLineOfDevice) &&
         Bind(library, "TELO_GetDeviceSerialNo", GetDeviceSerialNo) &&
         Bind(library, "TELO_GetFirmwareVersion", GetFirmwareVersion) && Bind(library, "TELO_IsPickup", IsPickup) &&
         Bind(library, "TELO_GetLastCallerID", GetLastCallerID);
}
// --8<-- [end:bind]

// A BSTR of the library holds 8-bit text and is the caller's to free.
std::string Take(BSTR text) {
  std::string bytes;
  if (text != nullptr) bytes.assign(reinterpret_cast<const char*>(text), SysStringByteLen(text));
  SysFreeString(text);
  return bytes;
}

}  // namespace

int main() {
  // --8<-- [start:load]
  HMODULE library = LoadLibraryW(L"norvanetelo.dll");
  if (library == nullptr) {
    std::printf("norvanetelo.dll not found\n");
    return 2;
  }
  if (!BindAll(library)) return 2;
  // --8<-- [end:load]

  if (!StartDevice()) {
    std::printf("no device started\n");
    FreeLibrary(library);
    return 3;
  }
  const LONG devices = GetDeviceCount(), lines = GetLineCount();
  std::printf("%ld devices, %ld lines\n", devices, lines);
  for (LONG device = 1; device <= devices; ++device) {
    std::printf("device %ld: serial %s, firmware %s, lines", device, Take(GetDeviceSerialNo(device)).c_str(),
                Take(GetFirmwareVersion(device)).c_str());
    for (LONG line = 1; line <= lines; ++line)
      if (GetLineOfDevice(line) == device) std::printf(" %ld", line);
    std::printf("\n");
  }
  // Numbers out of range are no error: each function gives its default.
  std::printf("line 0: device %ld, off hook %ld, last caller \"%s\"\n", GetLineOfDevice(0), IsPickup(0),
              Take(GetLastCallerID(0)).c_str());

  // The devices' ports close before the library goes.
  StopDevice();
  std::printf("devices after the stop: %ld\n", GetDeviceCount());
  FreeLibrary(library);
  return 0;
}
