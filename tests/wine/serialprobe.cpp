// Windows side of the wine serial fixture test: opens a COM port the way the
// kit's port does (9600 8N1, no flow control, overlapped I/O, reads driven by
// WaitCommEvent(EV_RXCHAR)), receives a given number of bytes, and optionally
// answers with a text. Each outcome has its own exit code so that the driver
// can tell "wine could not wait on the port" from "the bytes never came".
//
//   serialprobe PORT [--listed] [--expect N] [--send TEXT] [--timeout-ms MS]
//
// PORT may also come from TELO_TEST_PORT. Received bytes are printed as hex
// on a line "RX <hex>", so the driver compares them without any newline or
// code-page translation of the console in between.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum Exit : int {
  kOk = 0,
  kUsage = 2,
  kOpen = 3,
  kConfig = 4,
  kWait = 5,
  kTimeout = 6,
  kRead = 7,
  kWrite = 8,
  kNotListed = 9,
};

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
  bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

int fail(int code, const char *what, DWORD err) {
  std::printf("FAIL %s error %lu\n", what, static_cast<unsigned long>(err));
  std::fflush(stdout);
  return code;
}

int timed_out(const char *what, size_t so_far) {
  std::printf("FAIL %s timed out with %lu bytes received\n", what, static_cast<unsigned long>(so_far));
  std::fflush(stdout);
  return kTimeout;
}

// The kit finds ports through this key when WMI has none; a port declared to
// wine must be listed here, not only openable.
bool listed_in_serialcomm(const std::string &port) {
  Key key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key.h) != ERROR_SUCCESS)
    return false;
  for (DWORD i = 0;; ++i) {
    char name[256];
    BYTE data[256];
    DWORD name_len = sizeof name, data_len = sizeof data - 1, type = 0;
    LONG r = RegEnumValueA(key.h, i, name, &name_len, nullptr, &type, data, &data_len);
    if (r == ERROR_NO_MORE_ITEMS) return false;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    data[data_len] = 0;
    if (_stricmp(reinterpret_cast<char *>(data), port.c_str()) == 0) return true;
  }
}

// Waits for an overlapped operation until the deadline. On timeout the
// operation is ended before the OVERLAPPED goes out of scope: wine ignores
// CancelIoEx for a pending WaitCommEvent (ERROR_NOT_FOUND), but clearing the
// event mask completes it at once. Returns ERROR_SUCCESS, WAIT_TIMEOUT or
// the operation's error.
DWORD finish(HANDLE port, OVERLAPPED &ov, DWORD &transferred, ULONGLONG deadline) {
  ULONGLONG now = GetTickCount64();
  DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
  if (WaitForSingleObject(ov.hEvent, left) != WAIT_OBJECT_0) {
    CancelIoEx(port, &ov);
    SetCommMask(port, 0);
    if (WaitForSingleObject(ov.hEvent, 2000) != WAIT_OBJECT_0) {
      // Still pending: leave without unwinding, so nothing writes
      // into a dead stack frame.
      std::printf("FAIL a timed-out operation could not be ended\n");
      std::fflush(stdout);
      ExitProcess(kTimeout);
    }
    GetOverlappedResult(port, &ov, &transferred, FALSE);
    return WAIT_TIMEOUT;
  }
  if (!GetOverlappedResult(port, &ov, &transferred, FALSE)) return GetLastError();
  return ERROR_SUCCESS;
}

std::string hex(const std::vector<unsigned char> &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  std::string port;
  bool want_listed = false;
  size_t expect = 0;
  std::string send;
  bool do_send = false;
  DWORD timeout_ms = 10000;

  if (const char *env = std::getenv("TELO_TEST_PORT")) port = env;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--listed")
      want_listed = true;
    else if (a == "--expect" && has_value)
      expect = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--send" && has_value)
      send = argv[++i], do_send = true;
    else if (a == "--timeout-ms" && has_value)
      timeout_ms = std::strtoul(argv[++i], nullptr, 10);
    else if (!a.empty() && a[0] != '-')
      port = a;
    else {
      std::printf("usage: serialprobe PORT [--listed] [--expect N] [--send TEXT] [--timeout-ms MS]\n");
      return kUsage;
    }
  }
  if (port.empty()) {
    std::printf("no port: give one or set TELO_TEST_PORT\n");
    return kUsage;
  }

  if (want_listed && !listed_in_serialcomm(port)) return fail(kNotListed, "port not listed in SERIALCOMM", 0);

  std::string path = "\\\\.\\" + port;
  Handle com(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                         nullptr));
  if (!com.ok()) return fail(kOpen, "CreateFile", GetLastError());

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(com.h, &dcb)) return fail(kConfig, "GetCommState", GetLastError());
  dcb.BaudRate = CBR_9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  if (!SetCommState(com.h, &dcb)) return fail(kConfig, "SetCommState", GetLastError());
  // Reads return what is waiting: the event says when there is something.
  COMMTIMEOUTS to{};
  to.ReadIntervalTimeout = MAXDWORD;
  to.WriteTotalTimeoutConstant = 5000;
  if (!SetCommTimeouts(com.h, &to)) return fail(kConfig, "SetCommTimeouts", GetLastError());
  if (!SetCommMask(com.h, EV_RXCHAR)) return fail(kConfig, "SetCommMask", GetLastError());

  Handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!event.ok()) return fail(kConfig, "CreateEvent", GetLastError());

  std::printf("READY\n");
  std::fflush(stdout);

  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  std::vector<unsigned char> received;
  bool said_waiting = false;
  while (received.size() < expect) {
    OVERLAPPED ov{};
    ov.hEvent = event.h;
    DWORD mask = 0, n = 0;
    ResetEvent(event.h);
    if (!WaitCommEvent(com.h, &mask, &ov)) {
      DWORD err = GetLastError();
      if (err != ERROR_IO_PENDING) return fail(kWait, "WaitCommEvent", err);
      // The wait is in place: bytes written from now on must end it.
      if (!said_waiting) {
        std::printf("WAITING\n");
        std::fflush(stdout);
        said_waiting = true;
      }
      err = finish(com.h, ov, n, deadline);
      if (err == WAIT_TIMEOUT) return timed_out("WaitCommEvent", received.size());
      if (err != ERROR_SUCCESS) return fail(kWait, "WaitCommEvent", err);
    }
    if (!(mask & EV_RXCHAR)) continue;

    unsigned char buf[256];
    OVERLAPPED rov{};
    rov.hEvent = event.h;
    ResetEvent(event.h);
    DWORD got = 0;
    if (!ReadFile(com.h, buf, sizeof buf, &got, &rov)) {
      DWORD err = GetLastError();
      if (err != ERROR_IO_PENDING) return fail(kRead, "ReadFile", err);
      err = finish(com.h, rov, got, deadline);
      if (err == WAIT_TIMEOUT) return timed_out("ReadFile", received.size());
      if (err != ERROR_SUCCESS) return fail(kRead, "ReadFile", err);
    }
    received.insert(received.end(), buf, buf + got);
  }
  if (expect) std::printf("RX %s\n", hex(received).c_str());
  std::fflush(stdout);

  if (do_send) {
    OVERLAPPED wov{};
    wov.hEvent = event.h;
    ResetEvent(event.h);
    DWORD written = 0;
    if (!WriteFile(com.h, send.data(), static_cast<DWORD>(send.size()), &written, &wov)) {
      DWORD err = GetLastError();
      if (err != ERROR_IO_PENDING) return fail(kWrite, "WriteFile", err);
      err = finish(com.h, wov, written, GetTickCount64() + 5000);
      if (err != ERROR_SUCCESS) return fail(kWrite, "WriteFile", err);
    }
    if (written != send.size()) return fail(kWrite, "WriteFile short, wrote", written);
    std::printf("TX %lu\n", static_cast<unsigned long>(written));
    std::fflush(stdout);
  }
  return kOk;
}
