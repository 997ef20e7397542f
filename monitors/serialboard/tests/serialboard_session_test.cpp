#include "serialboard_session.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace telo::monitors::serialboard {
namespace {

// The serial ports of a fake machine, and its hearing of the open one. A port
// hands on received characters only when the test says so, as the real
// readers' window would, and only while it is heard.
struct FakeMachine final : PortHearing {
  class FakePort final : public Port {
   public:
    FakePort(FakeMachine& machine, std::string name) : machine_(machine), name_(std::move(name)) {}
    const std::string& Name() const override { return name_; }
    void Open() override {
      if (!machine_.existing.count(name_)) throw Error("cannot open " + name_);
      open_ = true;
    }
    void Write(std::string_view chars) override {
      if (!open_) throw Error("not open");
      machine_.written[name_].emplace_back(chars);
    }
    std::string ReadWaiting() override {
      if (!open_) throw Error("not open");
      return std::exchange(machine_.waiting, {});
    }
    void Close() override {
      open_ = false;
      ++machine_.closes;
    }
    bool IsOpen() const override { return open_; }
    void Deliver(std::string_view chars) {
      if (machine_.heard == this && machine_.arrived) machine_.arrived(chars);
    }

   private:
    FakeMachine& machine_;
    std::string name_;
    bool open_ = false;
  };

  void Hear(Port& port, Arrived receiver) override {
    EXPECT_TRUE(port.IsOpen());
    heard = &port;
    arrived = std::move(receiver);
  }
  void StopHearing() override {
    // Before the port closes: a reader must never wait on a closed port.
    EXPECT_TRUE(heard != nullptr && heard->IsOpen());
    heard = nullptr;
    arrived = nullptr;
  }

  CommControl::PortMaker Maker() {
    return [this](const std::string& name) {
      made.push_back(name);
      auto port = std::make_unique<FakePort>(*this, name);
      last = port.get();
      return port;
    };
  }

  std::set<std::string> existing;
  std::map<std::string, std::vector<std::string>> written;
  std::vector<std::string> made;
  std::string waiting;  // characters at the port that no notification handed on yet
  int closes = 0;
  FakePort* last = nullptr;
  Port* heard = nullptr;
  Arrived arrived;
};

struct Form {
  FakeMachine machine;
  MemoryBoard board{kColumnCount};
  std::string label;
  std::vector<std::string> boxes;
  SerialBoardSession session{board,   [this](const std::string& text) { label = text; },         {}, machine.Maker(),
                             machine, [this](const std::string& text) { boxes.push_back(text); }};
};

struct StartCase {
  const char* answer;
  std::vector<std::string> boxes;  // the messages shown
  std::vector<std::string> made;   // the ports tried
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << '"' << c.answer << '"'; }

class SerialBoardStart : public testing::TestWithParam<StartCase> {};

TEST_P(SerialBoardStart, SaysWhyNoPortOrAsksTheDevice) {
  const StartCase& c = GetParam();
  Form form;
  form.machine.existing = {"COM3", "COM12"};
  const bool opened = form.session.Start(c.answer);
  EXPECT_EQ(form.boxes, c.boxes);
  EXPECT_EQ(form.machine.made, c.made);
  EXPECT_EQ(opened, c.boxes.empty());
  EXPECT_EQ(form.session.comm().PortOpen(), opened);
  if (opened) {
    EXPECT_EQ(form.machine.written[c.made.back()], std::vector<std::string>{"TT00X"});
    EXPECT_EQ(form.session.comm().Settings(), "9600,n,8,1");
    EXPECT_EQ(form.session.comm().RThreshold(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialBoardStart,
    testing::Values(StartCase{"3", {}, {"COM3"}}, StartCase{"12", {}, {"COM12"}}, StartCase{"3.0", {}, {"COM3"}},
                    StartCase{"abc", {"輸入錯誤!!"}, {}}, StartCase{"", {"輸入錯誤!!"}, {}},
                    StartCase{"9", {"無法開啟 COM9 !!"}, {"COM9"}}, StartCase{"0", {"無法開啟 COM0 !!"}, {}},
                    StartCase{"-3", {"無法開啟 COM-3 !!"}, {}}, StartCase{"300", {"無法開啟 COM300 !!"}, {}}));

TEST(SerialBoardSession, ReceivedRunsReachTheBoardOnce) {
  Form form;
  form.machine.existing = {"COM3"};
  ASSERT_TRUE(form.session.Start("3"));
  auto& port = *form.machine.last;
  port.Deliver("SS4FDEV-AX");
  EXPECT_EQ(form.label, "裝置序號：DEV-A");
  EXPECT_EQ(form.board.RowCount(), 4);
  port.Deliver("SS2109123");
  EXPECT_EQ(form.board.Cell(2, kColumnPhone), "");
  port.Deliver("45XSS221X");
  EXPECT_EQ(form.board.Cell(2, kColumnPhone), "0912345");
  EXPECT_EQ(form.board.Cell(2, kColumnRing), "On");
  EXPECT_EQ(form.session.comm().CommEvent(), CommControl::kComEvReceive);
  // What came in after the notification is read with it, and a later
  // notification finds nothing more to show twice.
  form.machine.waiting = "SS255X";
  port.Deliver("SS23X");
  EXPECT_EQ(form.board.Cell(2, kColumnRing), "");
  EXPECT_EQ(form.board.Cell(2, kColumnPhone), "5");
  port.Deliver("");
  EXPECT_EQ(form.board.Cell(2, kColumnPhone), "5");
}

TEST(CommControl, RefusesWhatThePortCannotDo) {
  FakeMachine machine;
  machine.existing = {"COM1", "COM2"};
  CommControl comm(machine.Maker(), machine);
  for (const char* good : {"9600,n,8,1", "9600,N,8,1", " 9600 , n , 8 , 1 "}) {
    EXPECT_NO_THROW(comm.SetSettings(good)) << good;
    EXPECT_EQ(comm.Settings(), good);
  }
  for (const char* bad : {"4800,n,8,1", "9600,e,8,1", "9600,n,7,1", "9600,n,8,2", "9600,n,8", "9600,n,8,1,x", ""}) {
    EXPECT_THROW(comm.SetSettings(bad), Error) << bad;
  }
  EXPECT_THROW(comm.SetCommPort(0), Error);
  EXPECT_THROW(comm.SetCommPort(kMaxCommPort + 1), Error);
  EXPECT_THROW(comm.SetRThreshold(-1), Error);
  EXPECT_THROW(comm.Output("TT00X"), Error);
  EXPECT_THROW(comm.Input(), Error);
  comm.SetCommPort(2);
  comm.SetPortOpen(true);
  EXPECT_EQ(machine.made, std::vector<std::string>{"COM2"});
  EXPECT_THROW(comm.SetCommPort(1), Error);
  EXPECT_THROW(comm.SetPortOpen(true), Error);
  comm.SetPortOpen(false);
  EXPECT_FALSE(comm.PortOpen());
  EXPECT_EQ(machine.closes, 1);
  EXPECT_EQ(machine.heard, nullptr);
  comm.SetCommPort(1);
  EXPECT_EQ(comm.CommPort(), 1);
}

TEST(CommControl, NotifiesPerThresholdAndKeepsWhatItWasNotAskedFor) {
  FakeMachine machine;
  machine.existing = {"COM1"};
  CommControl comm(machine.Maker(), machine);
  int notified = 0;
  comm.OnComm = [&] { ++notified; };
  comm.SetPortOpen(true);
  machine.last->Deliver("ab");
  EXPECT_EQ(notified, 0);  // threshold 0: no notifications
  comm.SetRThreshold(4);
  machine.last->Deliver("c");
  EXPECT_EQ(notified, 0);
  machine.last->Deliver("d");
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(comm.CommEvent(), CommControl::kComEvReceive);
  EXPECT_EQ(comm.Input(), "abcd");
  EXPECT_EQ(comm.Input(), "");
}

}  // namespace
}  // namespace telo::monitors::serialboard
