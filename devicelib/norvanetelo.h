#pragma once

// The flat functions of norvanetelo.dll. Every argument and result is 32 bits
// wide on i686 (handles and the routine's address are pointer-sized on
// x86_64); the calling convention is the system's standard one. Line and
// device numbers count from 1; a number out of range is no error and gives
// the function's default result.
//
// Booleans are 1 or 0. A text result is a fresh BSTR that the caller frees
// with SysFreeString: its length prefix counts bytes, and the bytes are the
// NUL-terminated 8-bit text as the device sent it (ANSI). Empty text is null.
//
// Line events are delivered on the thread that called TELO_StartDevice, from
// inside the handling of the device's frame, so a receiver that asks for the
// line's state sees it as of that event (the Last functions already give a
// call that ended with item 3 or 40).

#include <windows.h>
#include <oleauto.h>

#ifdef __cplusplus
extern "C" {
#endif

// Item codes of the notifications.
enum {
  TELO_ITEM_CALLERID = 1,
  TELO_ITEM_RING = 2,
  TELO_ITEM_RINGSTOP = 3,
  TELO_ITEM_DIGIT = 5,
  TELO_ITEM_ONHOOK = 40,
  TELO_ITEM_OFFHOOK = 41,
};

// The message number the monitors register.
#define TELO_DEVICE_MESSAGE 1192

// routine(line, item, extra): extra is always 0.
typedef void(WINAPI* TELO_CALLBACK)(LONG line, LONG item, LONG extra);

// 1 when at least one device started. A second start while devices run is
// refused with a message box.
LONG WINAPI TELO_StartDevice(void);
void WINAPI TELO_StopDevice(void);
LONG WINAPI TELO_GetDeviceCount(void);
LONG WINAPI TELO_GetLineCount(void);
// The device a line belongs to; -1 for no line.
LONG WINAPI TELO_GetLineOfDevice(LONG line);
BSTR WINAPI TELO_GetDeviceSerialNo(LONG device);

BSTR WINAPI TELO_GetCallerID(LONG line);
BSTR WINAPI TELO_GetDialDigit(LONG line);
BSTR WINAPI TELO_GetDTMFs(LONG line);
LONG WINAPI TELO_GetRingCount(LONG line);
LONG WINAPI TELO_IsRing(LONG line);
LONG WINAPI TELO_IsPickup(LONG line);
// Running talk time of the call under way, whole seconds; 0 on hook.
LONG WINAPI TELO_GetTalkTime(LONG line);
// -1 no call, 0 dialled out, 1 incoming.
LONG WINAPI TELO_GetDirection(LONG line);
// Empties the touch-tone digits of the current and of the last call.
LONG WINAPI TELO_ClearDTMFs(LONG line);

BSTR WINAPI TELO_GetLastCallerID(LONG line);
BSTR WINAPI TELO_GetLastDialDigit(LONG line);
BSTR WINAPI TELO_GetLastDTMFs(LONG line);
LONG WINAPI TELO_GetLastTalkTime(LONG line);
LONG WINAPI TELO_GetLastDirection(LONG line);

// Exchanges the numbers of two devices and with them their lines.
void WINAPI TELO_SwapDevice(LONG device1, LONG device2);

// `code` is read like the texts this library returns: its bytes
// (SysStringByteLen, up to the first NUL) are 8-bit text in the ANSI code
// page, where a lead byte and its trail byte make one character. 1 to 16
// characters are stored in the device, blanks filling the rest; anything
// else gives 0 and sends nothing. The device's answer reaches
// TELO_ReadPrivateCode shortly after.
LONG WINAPI TELO_WritePrivateCode(LONG device, BSTR code);
BSTR WINAPI TELO_ReadPrivateCode(LONG device);
BSTR WINAPI TELO_GetFirmwareVersion(LONG device);

// Each line event becomes SendMessage(window, message, item, line); a null
// window turns the messages off.
void WINAPI TELO_SetMessage(HWND window, UINT message);
// Each line event becomes routine(line, item, 0); null turns it off. Messages
// and routine may both be set: the message goes first.
void WINAPI TELO_SetCallback(TELO_CALLBACK routine);

#ifdef __cplusplus
}
#endif
