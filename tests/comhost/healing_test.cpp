// The control heals lost devices by itself, seen from a C++ host under wine.
// The driver script starts the simulator with two devices (4 lines, serial
// HEAL-A, on COM5; 2 lines, serial HEAL-B, on COM6) and a stranger (serial
// STRANGER) that is unplugged before the host starts and may appear on COM7;
// COM8 is declared for device 1 to move to. The test drives the simulator
// through its standard input and waits on its log: every step waits for a
// log line or an event, never for a while. The tests run in order on one
// control.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "com_host.h"
#include "message_pump.h"
#include "process_figures.h"
#include "simulator_io.h"

namespace {

using telo::comkit::Ptr;
using telo::testing::Connect;
using telo::testing::ExpectEvents;
using telo::testing::HandleCount;
using telo::testing::LineView;
using telo::testing::MemoryCounters;
using telo::testing::PrivateBytes;
using telo::testing::PumpUntil;
using telo::testing::ReadLine;
using telo::testing::SimulatorInput;
using telo::testing::SimulatorLog;
using telo::testing::Sink;
using telo::testing::Str;
using telo::testing::ThreadCount;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The identity answers as the simulator logs them when it sends them: the
// first one after a replug means a look found the device.
const char kIdentityA[] = "tx 1 SS4FHEAL-AX";
const char kIdentityB[] = "tx 2 SS2FHEAL-BX";
const char kIdentityStranger[] = "tx 3 SS3FSTRANGERX";

// How long a step waits for what must come: far beyond the kit's own
// delays (a look every second, answers within about one), so that only a
// fault, not a slow machine, runs into it.
constexpr int kWait = 10000;

Ptr<Inorvanetelo> control;
Sink* sink = nullptr;
SimulatorLog simLog;
SimulatorInput* simulator = nullptr;

long Elapsed(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - since).count());
}

// The scratch directory of the driver, where the simulator's links are.
std::string LinkPath(const char* name) {
  const char* dir = std::getenv("TELO_SIM_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

bool Play(std::initializer_list<std::string> commands) {
  for (const std::string& command : commands)
    if (!simulator->Send({command})) return false;
  return true;
}

bool AwaitEvents(size_t count, int ms = kWait) {
  return PumpUntil([&] { return sink->events.size() >= count; }, ms);
}

// Waits, handling the control's messages meanwhile, until the simulator has
// logged `line` at or after line `from` of its log.
bool AwaitLog(const std::string& line, size_t from, int ms = kWait) {
  return PumpUntil([&] { return simLog.Has(line, from); }, ms);
}

// Waits until the simulator has logged these lines in this order, the first
// at or after `from`.
bool AwaitLogInOrder(const std::vector<std::string>& lines, size_t from, int ms = kWait) {
  return PumpUntil(
      [&] {
        size_t at = from;
        for (const std::string& line : lines) {
          at = simLog.Find(line, at);
          if (at == std::string::npos) return false;
          ++at;
        }
        return true;
      },
      ms);
}

long DeviceCount() {
  LONG n = -1;
  control->get_GetDeviceCount(&n);
  return n;
}

long LineCount() {
  LONG n = -1;
  control->get_GetLineCount(&n);
  return n;
}

std::wstring Serial(long device) {
  BSTR serial = nullptr;
  control->get_GetDeviceSerialNo(device, &serial);
  std::wstring s = Str(serial);
  SysFreeString(serial);
  return s;
}

bool Start() {
  VARIANT_BOOL started = VARIANT_FALSE;
  return control->get_StartDevice(&started) == S_OK && started == VARIANT_TRUE;
}

// A ring on a line of a returned device, as the proof that it is heard
// again, and the ring's end.
void RingsAndStops(const std::string& deviceLine, long line) {
  sink->events.clear();
  ASSERT_TRUE(Play({deviceLine + " ring 1"}));
  ASSERT_TRUE(AwaitEvents(1)) << "no event on line " << line;
  ASSERT_TRUE(Play({deviceLine + " ringstop"}));
  ASSERT_TRUE(AwaitEvents(2)) << "no ring stop on line " << line;
  ExpectEvents(sink->events, {{line, 2, L"1"}, {line, 3, L""}});
}

// What the process holds, to compare before and after many cycles.
struct Usage {
  long threads = 0;
  long handles = 0;
  size_t workingSet = 0;
  size_t privateBytes = 0;
};

DWORD WINAPI WaitFor(void* event) { return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE); }

Usage Measure() {
  Usage u;
  u.threads = ThreadCount();
  u.handles = HandleCount();
  u.workingSet = MemoryCounters().WorkingSetSize;
  u.privateBytes = PrivateBytes();
  return u;
}

TEST(Healing, StartsBothDevices) {
  ASSERT_TRUE(simLog.named()) << "the driver names the simulator's log";
  ASSERT_TRUE(simulator->open()) << "the driver names the simulator's input";
  ASSERT_EQ(CoCreateInstance(CLSID_TELO, nullptr, CLSCTX_INPROC_SERVER, IID_Inorvanetelo, control.putVoid()), S_OK);
  static Sink hears(control.get());
  sink = &hears;
  DWORD cookie = 0;
  ASSERT_EQ(Connect(control.get(), sink, &cookie), S_OK);
  ASSERT_TRUE(Start());
  EXPECT_EQ(DeviceCount(), 2);
  EXPECT_EQ(LineCount(), 6);
  EXPECT_EQ(Serial(1), L"HEAL-A");
  EXPECT_EQ(Serial(2), L"HEAL-B");
}

TEST(Healing, ARingingCallEndsWhenItsDeviceGoesAndTheDeviceReturnsBehindTheSamePort) {
  sink->events.clear();
  ASSERT_TRUE(Play({"1.2 callerid 0911000001", "1.2 ring 1"}));
  ASSERT_TRUE(AwaitEvents(2));
  ExpectEvents(sink->events, {{2, 1, L"0911000001"}, {2, 2, L"1"}});

  sink->events.clear();
  auto unplugged = Clock::now();
  ASSERT_TRUE(Play({"unplug 1"}));
  ASSERT_TRUE(AwaitEvents(1)) << "the call did not end";
  EXPECT_LE(Elapsed(unplugged), 1000);
  ExpectEvents(sink->events, {{2, 3, L""}});
  // As when the device says the ringing stopped: the caller is still
  // readable inside the event, and gone after it.
  EXPECT_FALSE(sink->events[0].inside.ring);
  EXPECT_EQ(sink->events[0].inside.callerId, L"0911000001");
  const LineView after = ReadLine(control.get(), 2);
  EXPECT_FALSE(after.ring);
  EXPECT_EQ(after.callerId, L"");
  EXPECT_EQ(after.ringCount, 0);
  // Lost, the device keeps its number, lines and serial number.
  EXPECT_EQ(DeviceCount(), 2);
  EXPECT_EQ(LineCount(), 6);
  EXPECT_EQ(Serial(1), L"HEAL-A");

  // The other device goes on meanwhile.
  RingsAndStops("2.1", 5);

  sink->events.clear();
  const size_t mark = simLog.size();
  const auto plugged = Clock::now();
  ASSERT_TRUE(Play({"plug 1"}));
  ASSERT_TRUE(AwaitLog(kIdentityA, mark)) << "no look found the device:\n" << simLog.Since(mark);
  ASSERT_TRUE(Play({"1.3 ring 1"}));
  ASSERT_TRUE(AwaitEvents(1)) << "the returned device is not heard:\n" << simLog.Since(mark);
  // Events flow again within 3 s after the port reappears.
  EXPECT_LE(Elapsed(plugged), 3000);
  ExpectEvents(sink->events, {{3, 2, L"1"}});
  EXPECT_EQ(Serial(1), L"HEAL-A");
  ASSERT_TRUE(Play({"1.3 ringstop"}));
  ASSERT_TRUE(AwaitEvents(2));
  ExpectEvents(sink->events, {{3, 2, L"1"}, {3, 3, L""}});
}

TEST(Healing, ATalkingCallEndsWithItsTalkTimeAndTheDeviceReturnsBehindAnotherPort) {
  sink->events.clear();
  ASSERT_TRUE(Play({"1.1 callerid 0922000002", "1.1 ring 1", "1.1 offhook"}));
  ASSERT_TRUE(AwaitEvents(4));
  ExpectEvents(sink->events, {{1, 1, L"0922000002"}, {1, 2, L"1"}, {1, 41, L""}, {1, 3, L""}});
  // Some seconds of talk, read from the control itself.
  ASSERT_TRUE(PumpUntil(
      [] {
        LONG talk = 0;
        control->get_GetTalkTime(1, &talk);
        return talk >= 2;
      },
      kWait));

  sink->events.clear();
  ASSERT_TRUE(Play({"unplug 1"}));
  ASSERT_TRUE(AwaitEvents(1)) << "the call did not end";
  ExpectEvents(sink->events, {{1, 40, L""}});
  const LineView inside = sink->events[0].inside;
  EXPECT_GE(inside.lastTalkTime, 2);
  EXPECT_FALSE(inside.pickup);
  EXPECT_EQ(inside.callerId, L"0922000002");
  const LineView after = ReadLine(control.get(), 1);
  EXPECT_EQ(after.lastTalkTime, inside.lastTalkTime);
  EXPECT_FALSE(after.pickup);
  EXPECT_EQ(after.callerId, L"");

  // Back behind COM8: its old port is gone, so only the system's list
  // leads there.
  const size_t mark = simLog.size();
  ASSERT_TRUE(Play({"plug 1 link=" + LinkPath("dev4")}));
  ASSERT_TRUE(AwaitLog(kIdentityA, mark)) << "no look found the device on another port:\n" << simLog.Since(mark);
  RingsAndStops("1.1", 1);
  RingsAndStops("2.2", 6);
  EXPECT_EQ(Serial(1), L"HEAL-A");
  EXPECT_EQ(DeviceCount(), 2);
}

TEST(Healing, AStrangerOnAFreePortIsNotTakenForTheLostDevice) {
  sink->events.clear();
  ASSERT_TRUE(Play({"1.4 ring 1"}));
  ASSERT_TRUE(AwaitEvents(1));
  ASSERT_TRUE(Play({"unplug 1"}));
  ASSERT_TRUE(AwaitEvents(2));
  ExpectEvents(sink->events, {{4, 2, L"1"}, {4, 3, L""}});

  // The stranger appears on COM7: a look asks it who it is and lets it go.
  sink->events.clear();
  size_t mark = simLog.size();
  ASSERT_TRUE(Play({"plug 3"}));
  ASSERT_TRUE(AwaitLogInOrder({"open 3", "rx 3 TT00X", kIdentityStranger, "close 3"}, mark))
      << "no look asked the stranger, or it kept it:\n"
      << simLog.Since(mark);
  // It calls as soon as the next look opens its port; whether the frames
  // reach the look or are dropped after its close, none is an event. The
  // look after that one shows the earlier one is over.
  mark = simLog.size();
  ASSERT_TRUE(Play({"await 3 open", "3.1 callerid 0933000003", "3.1 ring 1"}));
  ASSERT_TRUE(PumpUntil(
      [&] {
        return simLog.FindStarting("tx 3 SS121X", mark) != std::string::npos ||
               simLog.FindStarting("drop 3 SS121X", mark) != std::string::npos;
      },
      kWait))
      << simLog.Since(mark);
  const size_t rang = std::min(simLog.Find("tx 3 SS121X", mark), simLog.Find("drop 3 SS121X", mark));
  ASSERT_TRUE(AwaitLogInOrder({"close 3", "open 3", "rx 3 TT00X"}, rang)) << simLog.Since(mark);
  EXPECT_TRUE(sink->events.empty()) << sink->events.size() << " events, the first on line " << sink->events[0].line;
  EXPECT_EQ(DeviceCount(), 2);
  EXPECT_EQ(LineCount(), 6);
  EXPECT_EQ(Serial(1), L"HEAL-A");
  EXPECT_EQ(Serial(3), L"");

  // The stranger goes, the device comes back.
  mark = simLog.size();
  ASSERT_TRUE(Play({"unplug 3", "plug 1"}));
  ASSERT_TRUE(AwaitLog(kIdentityA, mark)) << simLog.Since(mark);
  RingsAndStops("1.4", 4);
  EXPECT_EQ(DeviceCount(), 2);
  EXPECT_EQ(LineCount(), 6);
}

TEST(Healing, AfterAResumeADeviceThatSleptIsLostAndFoundAgain) {
  sink->events.clear();
  ASSERT_TRUE(Play({"2.1 callerid 0944000004", "2.1 ring 1"}));
  ASSERT_TRUE(AwaitEvents(2));
  ExpectEvents(sink->events, {{5, 1, L"0944000004"}, {5, 2, L"1"}});

  sink->events.clear();
  const size_t mark = simLog.size();
  ASSERT_TRUE(Play({"deaf 2"}));
  ASSERT_TRUE(AwaitLog("deaf 2", mark));
  const auto resumed = Clock::now();
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0, SMTO_ABORTIFHUNG, 5000, &answer);
  ASSERT_TRUE(AwaitEvents(1)) << "the sleeping device's call did not end:\n" << simLog.Since(mark);
  // Its answer window, and a little for the timer.
  EXPECT_LE(Elapsed(resumed), 2000);
  ExpectEvents(sink->events, {{5, 3, L""}});
  EXPECT_EQ(ReadLine(control.get(), 5).callerId, L"");
  // Its port is closed and opened again, which wakes it, and it answers.
  ASSERT_TRUE(AwaitLogInOrder({"rx 2 TT00X", "close 2", "open 2", "hearing 2", kIdentityB}, mark))
      << simLog.Since(mark);
  RingsAndStops("2.2", 6);
  // The device that answered was asked too, and stays.
  EXPECT_TRUE(simLog.HasInOrder({"rx 1 TT00X", kIdentityA}, mark)) << simLog.Since(mark);
  EXPECT_FALSE(simLog.Has("close 1", mark)) << simLog.Since(mark);
  RingsAndStops("1.1", 1);
}

TEST(Healing, StopInsideTheLossEventEndsTheLookingAndAStartBeginsAfresh) {
  sink->events.clear();
  ASSERT_TRUE(Play({"1.2 ring 1"}));
  ASSERT_TRUE(AwaitEvents(1));
  ExpectEvents(sink->events, {{2, 2, L"1"}});

  sink->events.clear();
  HRESULT stopResult = E_FAIL;
  VARIANT_BOOL stopped = VARIANT_FALSE;
  sink->then = [&](const telo::testing::Event& e) {
    if (e.item == 3) stopResult = control->get_StopDevice(&stopped);
  };
  size_t mark = simLog.size();
  ASSERT_TRUE(Play({"unplug 1"}));
  const bool ended = AwaitEvents(1);
  sink->then = nullptr;
  ASSERT_TRUE(ended);
  ExpectEvents(sink->events, {{2, 3, L""}});
  EXPECT_EQ(stopResult, S_OK);
  EXPECT_EQ(stopped, VARIANT_TRUE);
  EXPECT_EQ(DeviceCount(), 0);
  ASSERT_TRUE(AwaitLog("close 2", mark)) << "the stop left device 2's port open:\n" << simLog.Since(mark);

  // Plugged in again behind its first port: no look opens it, nor any
  // other port, for three looks' time.
  sink->events.clear();
  mark = simLog.size();
  ASSERT_TRUE(Play({"plug 1 link=" + LinkPath("dev1")}));
  ASSERT_TRUE(PumpUntil([&] { return simLog.FindStarting("device 1 ", mark) != std::string::npos; }, kWait));
  EXPECT_FALSE(PumpUntil([&] { return simLog.FindStarting("open ", mark) != std::string::npos; }, 3000))
      << simLog.Since(mark);
  EXPECT_TRUE(sink->events.empty());

  ASSERT_TRUE(Start());
  EXPECT_EQ(DeviceCount(), 2);
  EXPECT_EQ(LineCount(), 6);
  EXPECT_EQ(Serial(1), L"HEAL-A");
  EXPECT_EQ(Serial(2), L"HEAL-B");
  RingsAndStops("1.2", 2);
  RingsAndStops("2.1", 5);
}

// One unplug and replug of device 1 while its line 1 rings: the call ends,
// and a ring after the replug is heard. Returns the milliseconds from the
// replug to that ring's event.
long ReplugCycle() {
  sink->events.clear();
  const size_t mark = simLog.size();
  EXPECT_TRUE(Play({"unplug 1"}));
  if (!AwaitEvents(1)) {
    ADD_FAILURE() << "the call did not end:\n" << simLog.Since(mark);
    return -1;
  }
  const auto plugged = Clock::now();
  EXPECT_TRUE(Play({"plug 1"}));
  if (!AwaitLog(kIdentityA, mark)) {
    ADD_FAILURE() << "no look found the device:\n" << simLog.Since(mark);
    return -1;
  }
  EXPECT_TRUE(Play({"1.1 ring 1"}));
  if (!AwaitEvents(2)) {
    ADD_FAILURE() << "the returned device is not heard:\n" << simLog.Since(mark);
    return -1;
  }
  const long returned = Elapsed(plugged);
  ExpectEvents(sink->events, {{1, 3, L""}, {1, 2, L"1"}});
  return ::testing::Test::HasFailure() ? -1 : returned;
}

TEST(Healing, AHundredReplugsLeaveNoThreadsHandlesOrMemoryBehind) {
  sink->events.clear();
  ASSERT_TRUE(Play({"1.1 ring 1"}));
  ASSERT_TRUE(AwaitEvents(1));
  // A first cycle lets wine and the C runtime make what they make once.
  ASSERT_GE(ReplugCycle(), 0);
  const Usage before = Measure();
  const auto start = Clock::now();
  long worst = 0;
  for (int cycle = 1; cycle <= 100; ++cycle) {
    SCOPED_TRACE(cycle);
    const long returned = ReplugCycle();
    ASSERT_GE(returned, 0);
    worst = std::max(worst, returned);
  }
  const Usage after = Measure();
  std::printf("100 replugs in %.1f s, the slowest return %ld ms\n", Elapsed(start) / 1000.0, worst);
  std::printf("threads %ld -> %ld, handles %ld -> %ld, working set %zu -> %zu KiB, private %zu -> %zu KiB\n",
              before.threads, after.threads, before.handles, after.handles, before.workingSet / 1024,
              after.workingSet / 1024, before.privateBytes / 1024, after.privateBytes / 1024);
  ASSERT_GT(before.handles, 0);
  ASSERT_GT(before.threads, 0);
  // Sampled at the same point of every cycle, one thread and up to two
  // handles come and go from one sample to the next (5 or 6 threads, 49 to
  // 51 handles over a hundred cycles); they are wine's, as the kit's readers
  // are joined before their port closes. A leak of one per cycle would be a
  // hundred.
  // Wine runs a thread of its own for each port with a pending wait; with
  // the two devices' readers re-arming at different moments a sample sees 4
  // to 6 threads (seen once the returns became fast). Wait for the count to
  // settle within that; a leak of one per cycle would be a hundred.
  long threads = after.threads;
  EXPECT_TRUE(PumpUntil([&] { return (threads = ThreadCount()) <= before.threads + 2; }, 10000))
      << "threads " << before.threads << " -> " << threads;
  EXPECT_LE(after.handles, before.handles + 2);
  // Memory stays within 2 MiB. Under wine a thread that ends leaves about
  // 1 MiB of commit behind until another one ends, and wine's own serial
  // threads come and go: measured over a hundred cycles, the figures step
  // once by 0 to 1.5 MiB, early, and stay flat after that apart from this
  // test's own copy of the simulator's log (some 60 KiB). So this finds a
  // loss of 25 KiB or more per cycle; a lost port or reader shows in the
  // counts above already.
  EXPECT_LE(static_cast<long long>(after.privateBytes) - static_cast<long long>(before.privateBytes), 2 << 20);
  EXPECT_LE(static_cast<long long>(after.workingSet) - static_cast<long long>(before.workingSet), 2 << 20);

  ASSERT_TRUE(Play({"1.1 ringstop"}));
  ASSERT_TRUE(AwaitEvents(3));
  ExpectEvents(sink->events, {{1, 3, L""}, {1, 2, L"1"}, {1, 3, L""}});

  // The measures see what they are to find: a hundred more handles, ten
  // more threads (and their handles), beyond what comes and goes by itself.
  // Checked after the cycles, so that these threads' stacks do not move the
  // figures compared above.
  {
    const Usage before = Measure();
    std::vector<HANDLE> events;
    for (int i = 0; i < 100; ++i) events.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<HANDLE> threads;
    for (int i = 0; i < 10; ++i) threads.push_back(CreateThread(nullptr, 0, &WaitFor, events[0], 0, nullptr));
    const Usage during = Measure();
    SetEvent(events[0]);
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, kWait);
    for (HANDLE t : threads) CloseHandle(t);
    for (HANDLE e : events) CloseHandle(e);
    EXPECT_GE(during.handles - before.handles, 108);
    EXPECT_GE(during.threads - before.threads, 9);
  }
}

TEST(Healing, StopsAndUnloads) {
  VARIANT_BOOL stopped = VARIANT_FALSE;
  ASSERT_EQ(control->get_StopDevice(&stopped), S_OK);
  EXPECT_EQ(stopped, VARIANT_TRUE);
  control.reset();
  HMODULE ocx = GetModuleHandleW(L"norvanetelo.ocx");
  ASSERT_NE(ocx, nullptr);
  const auto canUnload =
      reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(ocx, "DllCanUnloadNow")));
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_OK);
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  ::testing::InitGoogleTest(&argc, argv);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  SimulatorInput input;
  simulator = &input;
  const int result = RUN_ALL_TESTS();
  control.reset();
  CoUninitialize();
  return result;
}
