// library_events.cpp - the device library norvanetelo.dll from C++: start
// the devices, hear the line events as a window message (or, with
// "callback", as calls of a routine), and print each with what the program
// reads at that moment, until a number of calls have ended.
//
//   library_events [calls=N] [callback]
//
//   calls=N   end after N calls have ended (default 1)
//   callback  hear the events through TELO_SetCallback, not TELO_SetMessage
//
// Built with norvanetelo.h and linked with the library's import library
// (libnorvanetelo.dll.a for MinGW); norvanetelo.dll of the program's bitness
// must sit beside the program or on the PATH.
//
// Exit code 0 when the calls were seen, 3 when no device started.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "norvanetelo.h"

namespace {

int callsToSee = 1;
int callsEnded = 0;

// --8<-- [start:text]
// A text of the library is a BSTR holding 8-bit (ANSI) text: its length
// counts bytes. The caller frees it; an empty text is null.
std::string Take(BSTR text) {
  std::string bytes;
  if (text != nullptr) bytes.assign(reinterpret_cast<const char*>(text), SysStringByteLen(text));
  SysFreeString(text);
  return bytes;
}
// --8<-- [end:text]

const char* OrElse(const std::string& text, const char* otherwise) { return text.empty() ? otherwise : text.c_str(); }

// Runs inside the library's handling of the device's frame: what is read
// here shows the line as of this event. The notification carries no data;
// the program reads it.
void OnLineEvent(LONG line, LONG item) {
  std::printf("line %ld (device %ld)  item %-3ld", line, TELO_GetLineOfDevice(line), item);
  switch (item) {
    case TELO_ITEM_CALLERID:
      std::printf("caller ID %s\n", Take(TELO_GetCallerID(line)).c_str());
      break;
    case TELO_ITEM_RING:
      std::printf("ring %ld, caller %s\n", TELO_GetRingCount(line), OrElse(Take(TELO_GetCallerID(line)), "unknown"));
      break;
    case TELO_ITEM_RINGSTOP:
      if (TELO_IsPickup(line)) {
        std::printf("ringing stopped, answered\n");
      } else {
        std::printf("ringing stopped, missed call from %s\n", OrElse(Take(TELO_GetLastCallerID(line)), "unknown"));
        ++callsEnded;
      }
      break;
    case TELO_ITEM_DIGIT: {
      // Once a digit has gone to the touch-tone digits, every later one of
      // the call does: the new digit ends the text that is not empty.
      const std::string dialled = Take(TELO_GetDialDigit(line));
      const std::string tones = Take(TELO_GetDTMFs(line));
      const std::string& grew = tones.empty() ? dialled : tones;
      std::printf("digit %s, dialled %s, touch-tone %s\n", grew.empty() ? "?" : grew.substr(grew.size() - 1).c_str(),
                  OrElse(dialled, "-"), OrElse(tones, "-"));
      break;
    }
    case TELO_ITEM_ONHOOK: {
      // The call's fields are cleared after this notification.
      const bool incoming = TELO_GetDirection(line) == 1;
      const std::string tones = Take(TELO_GetDTMFs(line));
      std::printf("on hook, %s %s", incoming ? "incoming call from" : "outgoing call to",
                  OrElse(Take(incoming ? TELO_GetCallerID(line) : TELO_GetDialDigit(line)), "unknown"));
      if (!tones.empty()) std::printf(", touch-tone %s", tones.c_str());
      std::printf(", talk %ld s\n", TELO_GetLastTalkTime(line));
      ++callsEnded;
      break;
    }
    case TELO_ITEM_OFFHOOK:
      std::printf("off hook, %s call\n", TELO_GetDirection(line) == 1 ? "incoming" : "outgoing");
      break;
    default:  // codes a later library may add
      std::printf("\n");
      break;
  }
  std::fflush(stdout);
  if (callsEnded >= callsToSee) PostQuitMessage(0);
}

// --8<-- [start:message]
// wParam is the item code, lParam the line.
LRESULT CALLBACK Receiver(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == TELO_DEVICE_MESSAGE) {
    OnLineEvent(static_cast<LONG>(lParam), static_cast<LONG>(wParam));
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// A window of this thread that only receives messages.
HWND MakeReceiver() {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = Receiver;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"LineEventReceiver";
  RegisterClassW(&windowClass);
  return CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance,
                         nullptr);
}
// --8<-- [end:message]

// --8<-- [start:callback]
// The same events as calls of a routine: line, item code, and 0.
void WINAPI OnCallback(LONG line, LONG item, LONG) { OnLineEvent(line, item); }
// --8<-- [end:callback]

}  // namespace

int main(int argc, char** argv) {
  bool callback = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "calls=", 6) == 0) callsToSee = std::atoi(argv[i] + 6);
    if (std::strcmp(argv[i], "callback") == 0) callback = true;
  }

  // --8<-- [start:start]
  // Finds the devices: all serial ports are asked at once, for about a
  // second, on this thread. The events will come through this thread's
  // messages.
  if (!TELO_StartDevice()) {
    std::printf("no device started\n");
    return 3;
  }
  const LONG devices = TELO_GetDeviceCount(), lines = TELO_GetLineCount();
  std::printf("%ld devices, %ld lines\n", devices, lines);
  for (LONG device = 1; device <= devices; ++device)
    std::printf("device %ld: serial %s\n", device, Take(TELO_GetDeviceSerialNo(device)).c_str());

  if (callback)
    TELO_SetCallback(OnCallback);
  else
    TELO_SetMessage(MakeReceiver(), TELO_DEVICE_MESSAGE);
  // --8<-- [end:start]
  std::printf("waiting for %d call(s)\n", callsToSee);
  std::fflush(stdout);

  // --8<-- [start:loop]
  // Without this loop nothing is heard: a callback, too, is called from
  // inside it.
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // --8<-- [end:loop]

  TELO_SetMessage(nullptr, 0);
  TELO_SetCallback(nullptr);
  TELO_StopDevice();
  std::printf("stopped\n");
  return 0;
}
