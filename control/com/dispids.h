#pragma once

// The DISPIDs of the control's members, for hosts that call by number
// without asking the type library (ControlBoard, the control's own event
// forwarder, the tests). The IDL states them for the type library; a test
// checks every one below against the built type library by name.
#include <windows.h>
#include <oaidl.h>

// Inorvanetelo's properties, in the IDL's order: X(name, DISPID).
#define TELO_PROPERTY_DISPIDS(X) \
  X(StartDevice, 0xDD)           \
  X(StopDevice, 0xDE)            \
  X(GetDeviceCount, 0xCD)        \
  X(GetLineCount, 0xCE)          \
  X(GetDeviceSerialNo, 0xCC)     \
  X(GetLineOfDevice, 0xCF)       \
  X(IsRing, 0xD0)                \
  X(IsPickup, 0xD1)              \
  X(GetRingCount, 0xD2)          \
  X(GetCallerID, 0xD3)           \
  X(GetDialDigit, 0xD4)          \
  X(GetDTMFs, 0xD5)              \
  X(ClearDTMFs, 0xD6)            \
  X(GetTalkTime, 0xC9)           \
  X(GetDirection, 0xD7)          \
  X(GetLastCallerID, 0xD8)       \
  X(GetLastDialDigit, 0xD9)      \
  X(GetLastDTMFs, 0xDA)          \
  X(GetLastTalkTime, 0xDB)       \
  X(GetLastDirection, 0xDC)      \
  X(SwapDevice, 0xCA)            \
  X(WritePrivateCode, 0xCB)      \
  X(ReadPrivateCode, 0xDF)       \
  X(GetFirmwareVersion, 0xE0)

// InorvaneteloEvents' methods: X(name, DISPID).
#define TELO_EVENT_DISPIDS(X) X(OnDeviceEvent, 0xD1)

namespace telo::dispid {

#define TELO_DISPID_CONSTANT(name, id) inline constexpr DISPID name = id;
TELO_PROPERTY_DISPIDS(TELO_DISPID_CONSTANT)
TELO_EVENT_DISPIDS(TELO_DISPID_CONSTANT)
#undef TELO_DISPID_CONSTANT

// The same constants by their members' names, for the check against the
// type library: made from the same lists, so none can be left out.
struct Named {
  const wchar_t* name;
  DISPID id;
};
#define TELO_DISPID_NAMED(name, id) Named{L"" #name, id},
inline constexpr Named kProperties[] = {TELO_PROPERTY_DISPIDS(TELO_DISPID_NAMED)};
inline constexpr Named kEvents[] = {TELO_EVENT_DISPIDS(TELO_DISPID_NAMED)};
#undef TELO_DISPID_NAMED

}  // namespace telo::dispid
