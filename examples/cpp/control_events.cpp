// control_events.cpp - the caller-ID control from C++ through COM: create
// the control, connect a sink to its event OnDeviceEvent, start the devices
// and print every line event with what a host reads at that moment, until
// a number of calls have ended.
//
//   control_events [calls=N] [swap=A,B]
//
//   calls=N   end after N calls have ended (default 1)
//   swap=A,B  exchange the numbers of devices A and B after the start, and
//             with them their line numbers
//
// Register the control of the program's bitness first (regsvr32
// norvanetelo.ocx). The declarations of the control (Inorvanetelo, CLSID_TELO,
// DIID_InorvaneteloEvents) come from its type library: here from the header
// that widl or midl makes of norvanetelo.idl; Visual C++ makes the same names
// with
//
//   #import "norvanetelo.ocx" raw_interfaces_only named_guids no_namespace
//
// Exit code 0 when the calls were seen, 1 when a call into the control
// failed, 2 when the control is not registered, 3 when no device started.
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "norvanetelo_com.h"

namespace {

// OnDeviceEvent's DISPID in the event interface InorvaneteloEvents.
constexpr DISPID kOnDeviceEvent = 0xD1;

Inorvanetelo* control = nullptr;
int callsToSee = 1;
int callsEnded = 0;

// Says what failed and, when the control left error information on the
// thread, its description.
int Fail(const char* what, HRESULT hr) {
  std::printf("%s failed: 0x%08lX", what, static_cast<unsigned long>(hr));
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
    BSTR description = nullptr;
    info->GetDescription(&description);
    std::printf(" (%ls)", description != nullptr ? description : L"");
    SysFreeString(description);
    info->Release();
  }
  std::printf("\n");
  return 1;
}

// The device's texts (numbers, digits, serial numbers) are ASCII; the
// control hands them over as wide strings.
std::string Narrow(BSTR text) {
  std::string narrow;
  const int length = static_cast<int>(SysStringLen(text));
  narrow.resize(WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr));
  WideCharToMultiByte(CP_ACP, 0, text, length, narrow.data(), static_cast<int>(narrow.size()), nullptr, nullptr);
  return narrow;
}

// --8<-- [start:read]
// Every property is a property read: an HRESULT, the value through the last
// parameter. A text comes back as a BSTR that the caller frees; an empty
// text is a null BSTR.
template <typename Property>
std::string Text(Property property, LONG number) {
  BSTR value = nullptr;
  std::string text;
  if (SUCCEEDED((control->*property)(number, &value))) text = Narrow(value);
  SysFreeString(value);
  return text;
}

template <typename Property>
LONG Number(Property property, LONG number) {
  LONG value = 0;
  (control->*property)(number, &value);
  return value;
}

// VARIANT_BOOL: -1 true, 0 false.
template <typename Property>
bool Flag(Property property, LONG number) {
  VARIANT_BOOL value = VARIANT_FALSE;
  (control->*property)(number, &value);
  return value != VARIANT_FALSE;
}
// --8<-- [end:read]

const char* OrElse(const std::string& text, const char* otherwise) { return text.empty() ? otherwise : text.c_str(); }

// --8<-- [start:event]
// Runs inside the control's handling of the device's frame: the line's
// properties read here show the line as of this event.
void OnDeviceEvent(LONG line, LONG item, const std::string& data) {
  std::printf("line %ld (device %ld)  item %-3ld", line, Number(&Inorvanetelo::get_GetLineOfDevice, line), item);
  switch (item) {
    case 1:  // caller ID: Data is the number
      std::printf("caller ID %s\n", data.c_str());
      break;
    case 2:  // ring: Data is the ring count
      std::printf("ring %s, caller %s\n", data.c_str(), OrElse(Text(&Inorvanetelo::get_GetCallerID, line), "unknown"));
      break;
    case 3:  // ringing stopped: answered, or the end of a missed call
      if (Flag(&Inorvanetelo::get_IsPickup, line)) {
        std::printf("ringing stopped, answered\n");
      } else {
        std::printf("ringing stopped, missed call from %s\n",
                    OrElse(Text(&Inorvanetelo::get_GetLastCallerID, line), "unknown"));
        ++callsEnded;
      }
      break;
    case 5: {  // a digit: dialled within 6 s of the one before, else touch-tone
      const std::string tones = Text(&Inorvanetelo::get_GetDTMFs, line);
      std::printf("digit %s, dialled %s, touch-tone %s\n", data.c_str(),
                  OrElse(Text(&Inorvanetelo::get_GetDialDigit, line), "-"), OrElse(tones, "-"));
      break;
    }
    case 40: {  // on hook: the call's fields are cleared after this event
      const bool incoming = Number(&Inorvanetelo::get_GetDirection, line) == 1;
      const std::string tones = Text(&Inorvanetelo::get_GetDTMFs, line);
      std::printf(
          "on hook, %s %s", incoming ? "incoming call from" : "outgoing call to",
          OrElse(Text(incoming ? &Inorvanetelo::get_GetCallerID : &Inorvanetelo::get_GetDialDigit, line), "unknown"));
      if (!tones.empty()) std::printf(", touch-tone %s", tones.c_str());
      std::printf(", talk %ld s\n", Number(&Inorvanetelo::get_GetLastTalkTime, line));
      ++callsEnded;
      break;
    }
    case 41:  // off hook: answered when it rang, else the user places a call
      std::printf("off hook, %s call\n", Number(&Inorvanetelo::get_GetDirection, line) == 1 ? "incoming" : "outgoing");
      break;
    default:  // codes a later control may add
      std::printf("\n");
      break;
  }
  std::fflush(stdout);
  if (callsEnded >= callsToSee) PostQuitMessage(0);
}
// --8<-- [end:event]

LONG Long(VARIANT& argument) {
  VARIANT value;
  VariantInit(&value);
  const LONG result = SUCCEEDED(VariantChangeType(&value, &argument, 0, VT_I4)) ? V_I4(&value) : 0;
  VariantClear(&value);
  return result;
}

// --8<-- [start:sink]
// The host's end of the event: the control calls Invoke with DISPID 0xD1 and
// the three arguments in reverse order (rgvarg[0] is Data, rgvarg[2] LineID).
// Data belongs to the control and is valid during the call only.
class EventSink final : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != DIID_InorvaneteloEvents) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  // The sink lives on main's stack, longer than the connection.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    if (id != kOnDeviceEvent || params == nullptr || params->cArgs != 3) return S_OK;
    VARIANT data;
    VariantInit(&data);
    VariantChangeType(&data, &params->rgvarg[0], 0, VT_BSTR);
    const std::string text = V_VT(&data) == VT_BSTR ? Narrow(V_BSTR(&data)) : std::string();
    VariantClear(&data);
    OnDeviceEvent(Long(params->rgvarg[2]), Long(params->rgvarg[1]), text);
    return S_OK;
  }
};
// --8<-- [end:sink]

void ListDevices() {
  LONG devices = 0, lines = 0;
  control->get_GetDeviceCount(&devices);
  control->get_GetLineCount(&lines);
  std::printf("%ld devices, %ld lines\n", devices, lines);
  for (LONG device = 1; device <= devices; ++device) {
    // Lines are numbered across all devices, in device order.
    LONG first = 0, last = 0;
    for (LONG line = 1; line <= lines; ++line) {
      if (Number(&Inorvanetelo::get_GetLineOfDevice, line) != device) continue;
      if (first == 0) first = line;
      last = line;
    }
    std::printf("device %ld: serial %s, firmware %s, lines %ld-%ld\n", device,
                Text(&Inorvanetelo::get_GetDeviceSerialNo, device).c_str(),
                Text(&Inorvanetelo::get_GetFirmwareVersion, device).c_str(), first, last);
  }
}

int Run(int argc, char** argv) {
  LONG swapA = 0, swapB = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "calls=", 6) == 0) callsToSee = std::atoi(argv[i] + 6);
    if (std::strncmp(argv[i], "swap=", 5) == 0) std::sscanf(argv[i] + 5, "%ld,%ld", &swapA, &swapB);
  }

  // --8<-- [start:connect]
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(L"norvanetelo.TELO", &clsid))) {
    std::printf("norvanetelo.TELO is not registered (regsvr32 norvanetelo.ocx)\n");
    return 2;
  }
  HRESULT hr =
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_Inorvanetelo, reinterpret_cast<void**>(&control));
  if (FAILED(hr)) return Fail("CoCreateInstance", hr);

  // One sink per control; connect it before the start so that no event is
  // missed.
  EventSink sink;
  IConnectionPointContainer* container = nullptr;
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  hr = container->FindConnectionPoint(DIID_InorvaneteloEvents, &point);
  container->Release();
  if (SUCCEEDED(hr)) hr = point->Advise(&sink, &cookie);
  if (FAILED(hr)) return Fail("connecting the event", hr);

  // Finds the devices: all serial ports are asked at once, for about a
  // second, on this thread.
  VARIANT_BOOL started = VARIANT_FALSE;
  hr = control->get_StartDevice(&started);
  if (FAILED(hr)) return Fail("StartDevice", hr);
  if (started == VARIANT_FALSE) {
    std::printf("no device started\n");
    return 3;
  }
  // --8<-- [end:connect]
  ListDevices();
  if (swapA != 0) {
    VARIANT_BOOL swapped = VARIANT_FALSE;
    control->get_SwapDevice(swapA, swapB, &swapped);
    std::printf("SwapDevice(%ld, %ld): %s\n", swapA, swapB, swapped != VARIANT_FALSE ? "true" : "false");
    ListDevices();
  }
  std::printf("waiting for %d call(s)\n", callsToSee);
  std::fflush(stdout);

  // --8<-- [start:loop]
  // The events come through this thread's messages: without this loop the
  // control hears nothing from the devices.
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // --8<-- [end:loop]

  VARIANT_BOOL stopped = VARIANT_FALSE;
  control->get_StopDevice(&stopped);
  std::printf("StopDevice: %s\n", stopped != VARIANT_FALSE ? "true" : "false");
  point->Unadvise(cookie);
  point->Release();
  control->Release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The control is apartment-threaded: it runs on this thread, and so do
  // its events.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  const int code = Run(argc, argv);
  CoUninitialize();
  return code;
}
