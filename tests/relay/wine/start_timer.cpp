// Times the control's StartDevice and says what it started, for the relay's
// wine driver: a kit with line servers set must start within the answer
// window however many of them cannot be reached.
//
//   start_timer
//
// Prints "started N devices in T ms: SERIAL lines A-B, ..." (N is 0 when the
// start found nothing) and exits 0, or says what failed ("StartDevice
// failed: HRESULT description") and exits 1.
#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "norvanetelo_com.h"

namespace {

std::string Narrow(BSTR text) {
  std::string narrow;
  for (UINT i = 0; i < SysStringLen(text); ++i) narrow += static_cast<char>(text[i]);
  return narrow;
}

int Run() {
  Inorvanetelo* control = nullptr;
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(L"norvanetelo.TELO", &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_Inorvanetelo, reinterpret_cast<void**>(&control));
  if (FAILED(hr)) {
    std::printf("no control: 0x%08lX\n", static_cast<unsigned long>(hr));
    return 1;
  }
  VARIANT_BOOL started = VARIANT_FALSE;
  const auto t0 = std::chrono::steady_clock::now();
  hr = control->get_StartDevice(&started);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  if (FAILED(hr)) {
    // The control leaves its description of the error on the thread.
    std::string description;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
      BSTR text = nullptr;
      info->GetDescription(&text);
      description = Narrow(text);
      SysFreeString(text);
      info->Release();
    }
    std::printf("StartDevice failed: 0x%08lX %s\n", static_cast<unsigned long>(hr), description.c_str());
    control->Release();
    return 1;
  }
  LONG devices = 0, lines = 0;
  control->get_GetDeviceCount(&devices);
  control->get_GetLineCount(&lines);
  std::printf("started %ld devices in %lld ms:", started != VARIANT_FALSE ? devices : 0L,
              static_cast<long long>(ms.count()));
  for (LONG device = 1; started != VARIANT_FALSE && device <= devices; ++device) {
    BSTR serial = nullptr;
    control->get_GetDeviceSerialNo(device, &serial);
    LONG first = 0, last = 0;
    for (LONG line = 1; line <= lines; ++line) {
      LONG owner = 0;
      control->get_GetLineOfDevice(line, &owner);
      if (owner != device) continue;
      if (first == 0) first = line;
      last = line;
    }
    std::printf(" %s lines %ld-%ld", Narrow(serial).c_str(), first, last);
    SysFreeString(serial);
  }
  std::printf("\n");
  VARIANT_BOOL stopped = VARIANT_FALSE;
  control->get_StopDevice(&stopped);
  control->Release();
  return 0;
}

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  const int code = Run();
  CoUninitialize();
  return code;
}
