// Presses OK on every message box that appears on the desktop, for a script
// under test that waits on MsgBox (its only way to let the control's serial
// notifications through), and writes "title|text" of each box, UTF-8, one a
// line, to the log so the driver can tell which boxes were shown.
//
//   answer_boxes.exe LOG STOPFILE SECONDS
//
// Ends when STOPFILE exists or after SECONDS; exit code 0, or 2 on bad usage.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>

#include "utf8.h"

namespace {

// A box is answered only after it has stayed up this long, so that whatever
// the script's thread has queued gets dispatched by the box's own loop first.
constexpr DWORD kSettleMs = 150;

struct Seen {
  DWORD since = 0;
  bool answered = false;
};

std::map<HWND, Seen> boxes;

BOOL CALLBACK StaticText(HWND child, LPARAM found) {
  wchar_t cls[32] = L"", text[1024] = L"";
  GetClassNameW(child, cls, 32);
  GetWindowTextW(child, text, 1024);
  if (lstrcmpiW(cls, L"Static") == 0 && text[0] != L'\0') *reinterpret_cast<std::wstring*>(found) = text;
  return TRUE;
}

BOOL CALLBACK Visit(HWND window, LPARAM log) {
  wchar_t cls[64] = L"";
  GetClassNameW(window, cls, 64);
  if (lstrcmpW(cls, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  Seen& seen = boxes[window];
  const DWORD now = GetTickCount();
  if (seen.since == 0) seen.since = now == 0 ? 1 : now;
  if (seen.answered || now - seen.since < kSettleMs) return TRUE;
  std::wstring text;
  EnumChildWindows(window, &StaticText, reinterpret_cast<LPARAM>(&text));
  wchar_t title[256] = L"";
  GetWindowTextW(window, title, 256);
  std::string line = telo::testing::ToUtf8(title) + "|" + telo::testing::ToUtf8(text);
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  FILE* out = reinterpret_cast<FILE*>(log);
  std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
  // Posted, not sent: it queues behind the notifications already waiting.
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
  seen.answered = true;
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: answer_boxes LOG STOPFILE SECONDS\n");
    return 2;
  }
  FILE* log = _wfopen(argv[1], L"ab");
  if (log == nullptr) {
    std::fprintf(stderr, "answer_boxes: cannot open the log\n");
    return 2;
  }
  const DWORD limit = static_cast<DWORD>(_wtoi(argv[3])) * 1000;
  const DWORD start = GetTickCount();
  while (GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES && GetTickCount() - start < limit) {
    EnumWindows(&Visit, reinterpret_cast<LPARAM>(log));
    for (auto it = boxes.begin(); it != boxes.end();) it = IsWindow(it->first) ? std::next(it) : boxes.erase(it);
    Sleep(30);
  }
  std::fclose(log);
  return 0;
}
