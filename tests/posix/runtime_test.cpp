// The POSIX runtime end to end: two simulated devices on pseudo-terminals,
// named by their links, and the runtime's loop run by the test's own thread
// until what it waits for has happened (each wait with a time limit).
#include <gtest/gtest.h>

#include "asio_boost.h"
#include <boost/asio.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devsim_process.h"
#include "core/administration.h"
#include "core/port_events.h"
#include "core/queries.h"
#include "runtime/posix_runtime.h"
#include "core/startup.h"
#include "temp_dir.h"

namespace telo::runtime {
namespace {

using namespace std::chrono_literals;
using posix::testing::DevsimProcess;
using posix::testing::LogLines;
using posix::testing::TempDir;
using std::chrono::steady_clock;

struct Event {
  int32_t LineID;
  int32_t ItemID;
  std::string Data;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "(" << e.LineID << ", " << e.ItemID << ", \"" << e.Data << "\")";
}

// Records every event and the thread it came on; an optional probe runs
// inside the event, as a receiver's handler would.
class RecordingNotifier final : public Notifier {
 public:
  void OnDeviceEvent(int32_t LineID, int32_t ItemID, std::string_view Data) override {
    events.push_back({LineID, ItemID, std::string(Data)});
    threads.push_back(std::this_thread::get_id());
    if (probe) probe(events.back());
  }
  bool Has(const Event& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
  std::vector<Event> events;
  std::vector<std::thread::id> threads;
  std::function<void(const Event&)> probe;
};

class RecordingAlert final : public Alert {
 public:
  void Show(const std::string& utf8Text) override { texts.push_back(utf8Text); }
  std::vector<std::string> texts;
};

class PosixRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = (dir_.path() / "devsim.log").string();
    links_ = {(dir_.path() / "line-monitor-1").string(), (dir_.path() / "line-monitor-2").string()};
    devsim_ = std::make_unique<DevsimProcess>(
        DEVSIM_PATH, std::vector<std::string>{"-q", "--log", log_, "-d", "lines=4,serial=PK-1,link=" + links_[0], "-d",
                                              "lines=2,serial=PK-2,link=" + links_[1]});
    ASSERT_TRUE(devsim_->AwaitReady());
    runtime_ = std::make_unique<PosixRuntime>(io_, links_, alert_);
    runtime_->tables().EventSink = &notifier_;
  }

  void TearDown() override {
    runtime_.reset();
    devsim_.reset();
  }

  const Module& tables() const { return runtime_->tables(); }

  // Runs the loop until `done` holds; false when `limit` passed first.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = steady_clock::now() + limit;
    while (!done()) {
      if (steady_clock::now() >= end) return false;
      io_.run_for(10ms);
    }
    return true;
  }

  bool RunUntilHeard(const Event& e, std::chrono::milliseconds limit = 5000ms) {
    return RunUntil([&] { return notifier_.Has(e); }, limit);
  }

  // What the simulator last saw a host do with device `n`'s port: "open",
  // "close", or "" for nothing yet.
  std::string LastHostAct(int n) const {
    std::string last;
    for (const std::string& line : LogLines(log_))
      if (line == "open " + std::to_string(n) || line == "close " + std::to_string(n))
        last = line.substr(0, line.find(' '));
    return last;
  }

  // How often the simulator saw a host do `act` ("open" or "close") with
  // device `n`'s port.
  int HostActs(int n, const std::string& act) const {
    const std::vector<std::string> lines = LogLines(log_);
    return static_cast<int>(std::count(lines.begin(), lines.end(), act + " " + std::to_string(n)));
  }

  bool AllEventsOnThisThread() const {
    return std::all_of(notifier_.threads.begin(), notifier_.threads.end(),
                       [](std::thread::id id) { return id == std::this_thread::get_id(); });
  }

  TempDir dir_;
  std::string log_;
  std::vector<std::string> links_;
  asio::io_context io_;
  // The loop waits out its time even when nothing is heard.
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  RecordingNotifier notifier_;
  RecordingAlert alert_;
  std::unique_ptr<DevsimProcess> devsim_;
  std::unique_ptr<PosixRuntime> runtime_;
};

TEST_F(PosixRuntimeTest, StartNumbersTheDevicesAndTheirLinesAndHearsThemOnTheLoop) {
  ASSERT_TRUE(runtime_->StartDevice());
  const Module& m = tables();
  EXPECT_TRUE(IsStarted(m));
  ASSERT_EQ(GetDeviceCount(m), 2);
  EXPECT_EQ(GetLineCount(m), 6);
  EXPECT_EQ(GetDeviceSerialNo(m, 1), "PK-1");
  EXPECT_EQ(GetDevicePortName(m, 1), links_[0]);
  EXPECT_EQ(GetDeviceLines(m, 1), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(GetFirmwareVersion(m, 1), "1.00");
  EXPECT_EQ(GetDeviceSerialNo(m, 2), "PK-2");
  EXPECT_EQ(GetDevicePortName(m, 2), links_[1]);
  EXPECT_EQ(GetDeviceLines(m, 2), (std::vector<int32_t>{5, 6}));
  EXPECT_TRUE(runtime_->AnyPortOpen());

  devsim_->Send("1.2 callerid 0912345678");
  devsim_->Send("1.2 ring");
  devsim_->Send("2.1 ring");
  ASSERT_TRUE(RunUntil([&] { return notifier_.events.size() >= 3; })) << ::testing::PrintToString(notifier_.events);
  const std::vector<Event>& events = notifier_.events;
  const auto at = [&](const Event& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
  const Event callerId{2, kItemCallerId, "0912345678"};
  const Event ring{2, kItemRing, "1"};
  ASSERT_TRUE(notifier_.Has(callerId) && notifier_.Has(ring) && notifier_.Has({5, kItemRing, "1"}))
      << ::testing::PrintToString(events);
  EXPECT_LT(at(callerId), at(ring));
  EXPECT_EQ(GetCallerID(m, 2), "0912345678");
  EXPECT_TRUE(AllEventsOnThisThread());
  EXPECT_TRUE(alert_.texts.empty()) << ::testing::PrintToString(alert_.texts);
}

TEST_F(PosixRuntimeTest, UnpluggedDeviceEndsItsCallAndReturnsUnderItsNumber) {
  ASSERT_TRUE(runtime_->StartDevice());
  const Module& m = tables();
  devsim_->Send("1.2 callerid 0912345678");
  devsim_->Send("1.2 ring");
  ASSERT_TRUE(RunUntilHeard({2, kItemRing, "1"})) << ::testing::PrintToString(notifier_.events);

  devsim_->Send("unplug 1");
  ASSERT_TRUE(RunUntilHeard({2, kItemRingStopped, ""})) << ::testing::PrintToString(notifier_.events);
  EXPECT_TRUE(IsPortLost(m, 1));
  EXPECT_FALSE(IsPortLost(m, 2));
  EXPECT_FALSE(IsRing(m, 2));
  // The lost device keeps its number and its lines.
  EXPECT_EQ(GetDeviceCount(m), 2);
  EXPECT_EQ(GetDeviceSerialNo(m, 1), "PK-1");

  // The other device goes on as before.
  devsim_->Send("2.2 ring");
  ASSERT_TRUE(RunUntilHeard({6, kItemRing, "1"})) << ::testing::PrintToString(notifier_.events);
  EXPECT_TRUE(IsPortLost(m, 1));

  const auto plugged = steady_clock::now();
  devsim_->Send("plug 1");
  ASSERT_TRUE(RunUntil([&] { return !IsPortLost(m, 1); }, 3000ms));
  devsim_->Send("1.3 ring");
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(plugged + 3s - steady_clock::now());
  ASSERT_TRUE(RunUntilHeard({3, kItemRing, "1"}, std::max(left, 0ms))) << ::testing::PrintToString(notifier_.events);
  EXPECT_EQ(DeviceAt(m, 1), 1);
  EXPECT_EQ(GetDeviceSerialNo(m, 1), "PK-1");
  EXPECT_EQ(GetDeviceLines(m, 1), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_FALSE(IsPortLost(m, 2));
  EXPECT_TRUE(AllEventsOnThisThread());
}

TEST_F(PosixRuntimeTest, StopClosesEveryPortAndAFreshStartIsHeard) {
  ASSERT_TRUE(runtime_->StartDevice());
  ASSERT_TRUE(RunUntil([&] { return LastHostAct(1) == "open" && LastHostAct(2) == "open"; }));

  EXPECT_TRUE(runtime_->StopDevice());
  EXPECT_FALSE(IsStarted(tables()));
  EXPECT_FALSE(runtime_->AnyPortOpen());
  // Closed for the device too: nothing of the runtime holds its tty any more.
  EXPECT_TRUE(RunUntil([&] { return LastHostAct(1) == "close" && LastHostAct(2) == "close"; }));

  // Started, stopped and started again before the loop runs: what the first
  // hearings left queued must not touch the new ones.
  ASSERT_TRUE(runtime_->StartDevice());
  ASSERT_TRUE(runtime_->StopDevice());
  ASSERT_TRUE(runtime_->StartDevice());
  devsim_->Send("1.1 ring");
  devsim_->Send("2.2 ring");
  EXPECT_TRUE(RunUntil([&] {
    return notifier_.Has({1, kItemRing, "1"}) && notifier_.Has({6, kItemRing, "1"});
  })) << ::testing::PrintToString(notifier_.events);
  EXPECT_FALSE(IsPortLost(tables(), 1));
  EXPECT_FALSE(IsPortLost(tables(), 2));
  // Each port was opened three times and closed twice: none was lost and
  // found again on the way (which the rings alone would not show).
  for (int n : {1, 2}) {
    EXPECT_EQ(HostActs(n, "open"), 3) << n;
    EXPECT_EQ(HostActs(n, "close"), 2) << n;
  }

  runtime_->CloseAllPorts();
  EXPECT_FALSE(runtime_->AnyPortOpen());
  EXPECT_TRUE(RunUntil([&] { return LastHostAct(1) == "close" && LastHostAct(2) == "close"; }));
}

TEST_F(PosixRuntimeTest, AReceiverMayStopTheDevicesInsideAnEvent) {
  notifier_.probe = [&](const Event& e) {
    if (e.ItemID == kItemRing) runtime_->StopDevice();
  };
  ASSERT_TRUE(runtime_->StartDevice());
  // Two rings in one read: the first stops the devices, and the hearing it
  // came through is gone while the interpreter goes on with the second.
  devsim_->Send(R"(raw 1 "SS221XSS321X")");
  ASSERT_TRUE(RunUntilHeard({2, kItemRing, "1"})) << ::testing::PrintToString(notifier_.events);
  EXPECT_FALSE(IsStarted(tables()));
  EXPECT_TRUE(RunUntil([&] { return LastHostAct(1) == "close" && LastHostAct(2) == "close"; }));

  notifier_.probe = nullptr;
  notifier_.events.clear();
  ASSERT_TRUE(runtime_->StartDevice());
  devsim_->Send("2.1 ring");
  EXPECT_TRUE(RunUntilHeard({5, kItemRing, "1"})) << ::testing::PrintToString(notifier_.events);
}

TEST_F(PosixRuntimeTest, AReceiverThatThrowsLosesNeitherTheLoopNorTheDevice) {
  notifier_.probe = [](const Event&) { throw std::runtime_error("the receiver failed"); };
  ASSERT_TRUE(runtime_->StartDevice());
  devsim_->Send("1.2 ring");
  ASSERT_TRUE(RunUntilHeard({2, kItemRing, "1"})) << ::testing::PrintToString(notifier_.events);
  // The call's end is raised inside the loss.
  devsim_->Send("unplug 1");
  ASSERT_TRUE(RunUntilHeard({2, kItemRingStopped, ""})) << ::testing::PrintToString(notifier_.events);
  EXPECT_TRUE(IsPortLost(tables(), 1));
  devsim_->Send("plug 1");
  ASSERT_TRUE(RunUntil([&] { return !IsPortLost(tables(), 1); }));
  devsim_->Send("1.4 ring");
  EXPECT_TRUE(RunUntilHeard({4, kItemRing, "1"})) << ::testing::PrintToString(notifier_.events);
}

TEST_F(PosixRuntimeTest, ASecondStartIsRefusedWithAMessage) {
  ASSERT_TRUE(runtime_->StartDevice());
  EXPECT_FALSE(runtime_->StartDevice());
  EXPECT_EQ(alert_.texts.size(), 1u);
  // The devices started first are still heard.
  devsim_->Send("2.1 ring");
  EXPECT_TRUE(RunUntilHeard({5, kItemRing, "1"})) << ::testing::PrintToString(notifier_.events);
}

}  // namespace
}  // namespace telo::runtime
