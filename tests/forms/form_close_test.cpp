// The monitors' forms over a recording device library, closed through their
// window's own close path (WM_CLOSE, as the close box sends it): which of
// them stop the devices there. A program's exit closes the ports anyway, so
// only here, with the library's calls recorded, does a missing stop show.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board_window.h"
#include "poll_form.h"
#include "watch_form.h"

namespace telo::monitors {
namespace {

constexpr wchar_t kCaption[] = L"Form1";
constexpr UINT kCloseAfterMs = 10000;

// What the library was asked, in order. "close" marks the moment the test
// asked the window to close; StopDevice notes whether the window was still
// there, as it is while its close is handled.
std::vector<std::string> calls;
HWND shownForm = nullptr;

void RecordStop() { calls.push_back(IsWindow(shownForm) ? "StopDevice" : "StopDevice after the window"); }

// The library's plain functions, as the line board forms take them.
LONG WINAPI StartDevice() {
  calls.push_back("StartDevice");
  return 1;
}
void WINAPI StopDevice() { RecordStop(); }
LONG WINAPI GetLineCount() { return 2; }
void WINAPI SetMessage(HWND, UINT) { calls.push_back("SetMessage"); }
void WINAPI SetCallback(TELO_CALLBACK) { calls.push_back("SetCallback"); }
BSTR WINAPI NoText(LONG) { return nullptr; }
LONG WINAPI Zero(LONG) { return 0; }

TeloFormFunctions RecordingFormFunctions() {
  return {{&GetLineCount, &NoText, &NoText, &NoText, &Zero, &Zero, &Zero, &Zero, &NoText, &NoText, &NoText, &Zero},
          &StartDevice,
          &StopDevice,
          &SetMessage,
          &SetCallback};
}

// The polling forms' library: the start, the stop and the swap recorded, the
// lines all quiet.
class RecordingPollLibrary final : public PollLibrary {
 public:
  int32_t StartDevice() override {
    calls.push_back("StartDevice");
    return 1;
  }
  void StopDevice() override { RecordStop(); }
  int32_t GetDeviceCount() override { return 1; }
  int32_t GetLineCount() override { return 2; }
  int32_t GetDirection(int32_t) override { return -1; }
  std::string GetCallerID(int32_t) override { return {}; }
  std::string GetDialDigit(int32_t) override { return {}; }
  std::string GetDTMFs(int32_t) override { return {}; }
  int32_t IsRing(int32_t) override { return 0; }
  int32_t GetRingCount(int32_t) override { return 0; }
  int32_t IsPickup(int32_t) override { return 0; }
  int32_t GetLastTalkTime(int32_t) override { return 0; }
  int32_t GetLineOfDevice(int32_t) override { return 1; }
  void SwapDevice(int32_t, int32_t) override { calls.push_back("SwapDevice"); }
};

BOOL CALLBACK FindShownForm(HWND window, LPARAM found) {
  wchar_t caption[16] = L"";
  GetWindowTextW(window, caption, 16);
  if (!IsWindowVisible(window) || lstrcmpW(caption, kCaption) != 0) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

ULONGLONG closeDeadline = 0;

// A timer of the thread, run by the form's own message loop: once the form
// is shown, asks it to close as its close box would. Should it never show,
// ends the loop so that the test fails instead of hanging.
void CALLBACK CloseWhenShown(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), &FindShownForm, reinterpret_cast<LPARAM>(&found));
  if (found != nullptr) {
    KillTimer(nullptr, timer);
    shownForm = found;
    calls.push_back("close");
    PostMessageW(found, WM_CLOSE, 0, 0);
  } else if (GetTickCount64() > closeDeadline) {
    KillTimer(nullptr, timer);
    PostQuitMessage(99);
  }
}

// The calls after the test asked the form to close; fails when it never
// could.
std::vector<std::string> CallsAtClose() {
  const auto close = std::find(calls.begin(), calls.end(), "close");
  EXPECT_NE(close, calls.end()) << "the form never showed";
  return close == calls.end() ? std::vector<std::string>{} : std::vector<std::string>(close + 1, calls.end());
}

PollFormSpec PollSpec(const PollStyle& style) {
  return {L"PollFormCloseTest",
          false,
          400,
          200,
          29,
          WS_EX_STATICEDGE,
          {6, 6, 50, 13, L"Device 1:"},
          {56, 4, 73, 21, L""},
          {144, 6, 50, 13, L"Device 2:"},
          {194, 4, 73, 21, L""},
          {286, 4, 75, 21, L"Swap"},
          false,
          style};
}

struct Case {
  const char* name;
  // Runs the form to its end; returns the program's exit code.
  std::function<int()> run;
  // What the library is asked from the close request on.
  std::vector<std::string> atClose;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

const std::vector<std::string> kStops = {"StopDevice"};
const std::vector<std::string> kLeavesRunning = {};

int RunBoard(BoardNotification notification) {
  return RunBoardWindow(GetModuleHandleW(nullptr), SW_SHOWNORMAL, notification, L"BoardFormCloseTest",
                        RecordingFormFunctions());
}

int RunWatch(WatchDelivery delivery) {
  return RunWatchProgram(GetModuleHandleW(nullptr), SW_SHOWNORMAL, {L"WatchFormCloseTest", 500, delivery},
                         RecordingFormFunctions());
}

int RunPoll(const PollStyle& style) {
  RecordingPollLibrary library;
  const PollFormSpec spec = PollSpec(style);
  const int code = RunPollForm(GetModuleHandleW(nullptr), SW_SHOWNORMAL, spec, library);
  // The form registers its bar's class each time it runs, as a program runs
  // it once.
  UnregisterClassW(L"PollBar", GetModuleHandleW(nullptr));
  return code;
}

class FormClose : public ::testing::TestWithParam<Case> {};

TEST_P(FormClose, StopsTheDevicesAsItsProgramDoes) {
  calls.clear();
  shownForm = nullptr;
  closeDeadline = GetTickCount64() + kCloseAfterMs;
  ASSERT_NE(SetTimer(nullptr, 0, 50, &CloseWhenShown), 0u);
  const int code = GetParam().run();
  EXPECT_EQ(code, 0) << "the program's end after the close";
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "StartDevice") << "the form started the devices through the library it was given";
  EXPECT_EQ(CallsAtClose(), GetParam().atClose);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FormClose,
    ::testing::Values(Case{"MessageBoard", [] { return RunBoard(BoardNotification::kWindowMessage); }, kStops},
                      Case{"CallbackBoard", [] { return RunBoard(BoardNotification::kCallback); }, kStops},
                      Case{"MessageWatch", [] { return RunWatch(WatchDelivery::kWindowMessage); }, kStops},
                      Case{"CallbackWatch", [] { return RunWatch(WatchDelivery::kCallback); }, kStops},
                      Case{"PollWatch", [] { return RunPoll(kPollWatchStyle); }, kStops},
                      // PollBoard leaves the devices running: nothing is asked of the
                      // library from the close on, though the form has ended.
                      Case{"PollBoard", [] { return RunPoll(kPollBoardStyle); }, kLeavesRunning}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telo::monitors
