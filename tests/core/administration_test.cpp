#include <gtest/gtest.h>

#include "administration.h"
#include "fake_ports.h"
#include "queries.h"
#include "startup.h"

namespace telo {
namespace {

using testing::FakeClock;
using testing::FakeMachine;
using testing::RecordingAlert;
using testing::RecordingNotifier;

// Started devices on COM1, COM2, ... with the given line counts and serial
// numbers S1, S2, ...
class Administration : public ::testing::Test {
 protected:
  Administration() : machine(clock), m(clock) {
    machine.heardFor = &m;
    m.portFactory = &machine;
    m.portDiscovery = &machine;
    m.alert = &alert;
    m.EventSink = &sink;
  }
  void Start(const std::vector<int>& lineCounts) {
    for (size_t i = 0; i < lineCounts.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      machine.AddUsbDevice("COM" + n, {.lines = lineCounts[i], .serial = "S" + n});
    }
    ASSERT_TRUE(StartDevice(m));
    ASSERT_EQ(GetDeviceCount(m), static_cast<int32_t>(lineCounts.size()));
  }
  FakeMachine::FakePort& PortAt(int32_t position) {
    return static_cast<FakeMachine::FakePort&>(*m.ComPorts[position]);
  }
  // The global lines of a device, as the device's line list says.
  std::vector<int32_t> LinesOf(int32_t device) {
    std::vector<int32_t> lines;
    for (const auto& text : m.DeviceData[device].Lines) lines.push_back(std::stoi(text));
    return lines;
  }
  static std::vector<int32_t> Range(int32_t first, int32_t last) {
    std::vector<int32_t> r;
    for (int32_t n = first; n <= last; ++n) r.push_back(n);
    return r;
  }

  FakeClock clock;
  FakeMachine machine;
  Module m;
  RecordingAlert alert;
  RecordingNotifier sink;
};

TEST_F(Administration, StopClosesFromTheLastPortAndAllowsANewStart) {
  Start({2, 2, 1});
  EXPECT_TRUE(StopDevice(m));
  EXPECT_EQ(machine.closeOrder, (std::vector<std::string>{"COM3", "COM2", "COM1"}));
  EXPECT_EQ(GetDeviceCount(m), 0);
  EXPECT_EQ(m.StartState, "");
  EXPECT_EQ(GetLineCount(m), 5);  // line records stay readable
  EXPECT_TRUE(StartDevice(m));
}

TEST_F(Administration, StopWithNothingStartedSucceeds) {
  EXPECT_TRUE(StopDevice(m));
  EXPECT_EQ(m.StartState, "");
}

TEST_F(Administration, PortThatFailsToCloseStopsTheLoop) {
  Start({1, 1, 1});
  machine.failClose.insert("COM2");
  EXPECT_FALSE(StopDevice(m));
  EXPECT_EQ(machine.closeOrder, std::vector<std::string>{"COM3"});
  EXPECT_EQ(GetDeviceCount(m), 2);
  EXPECT_EQ(m.StartState, "Initialled");
}

TEST_F(Administration, DeviceTextsByNumberWithEmptyDefaults) {
  Start({1, 1});
  EXPECT_EQ(GetDeviceSerialNo(m, 2), "S2");
  EXPECT_EQ(GetFirmwareVersion(m, 1), "FW1.0");
  EXPECT_EQ(ReadPrivateCode(m, 1), std::string(16, ' '));
  for (int32_t bad : {0, -1, 3, 129}) {
    EXPECT_EQ(GetDeviceSerialNo(m, bad), "") << bad;
    EXPECT_EQ(ReadPrivateCode(m, bad), "") << bad;
    EXPECT_EQ(GetFirmwareVersion(m, bad), "") << bad;
  }
}

TEST_F(Administration, WritePrivateCodeSendsAllSixteenPositionsThenAsks) {
  Start({1});
  machine.written.clear();
  const TimeStamp t0 = clock.now;
  EXPECT_TRUE(WritePrivateCode(m, 1, {"A", "B"}));
  std::vector<std::string> expected = {"EE0AX", "EE1BX"};
  for (char p : std::string("23456789ABCDEF")) expected.push_back(std::string("EE") + p + " X");
  expected.push_back("TT02X");
  EXPECT_EQ(machine.written["COM1"], expected);
  EXPECT_EQ(clock.now - t0, std::chrono::milliseconds(17 * 50));

  // The new code shows only once the device's answer has been interpreted.
  EXPECT_EQ(ReadPrivateCode(m, 1), std::string(16, ' '));
  PortAt(1).Receive(PortAt(1).ReadWaiting());
  clock.Advance(1);
  PortAt(1).Receive(PortAt(1).ReadWaiting());
  EXPECT_EQ(ReadPrivateCode(m, 1), "AB              ");
}

TEST_F(Administration, WritePrivateCodeRefusesBadArgumentsWithoutSending) {
  Start({1});
  machine.written.clear();
  EXPECT_FALSE(WritePrivateCode(m, 1, {}));
  EXPECT_FALSE(WritePrivateCode(m, 1, std::vector<std::string>(17, "x")));
  EXPECT_FALSE(WritePrivateCode(m, 0, {"A"}));
  EXPECT_FALSE(WritePrivateCode(m, 2, {"A"}));
  EXPECT_TRUE(machine.written["COM1"].empty());
  EXPECT_TRUE(WritePrivateCode(m, 1, std::vector<std::string>(16, "x")));
}

TEST_F(Administration, WriteFailureIsAnErrorAndStopsTheRest) {
  Start({1});
  machine.written.clear();
  machine.writesBeforeFailure["COM1"] = 3;
  EXPECT_THROW(WritePrivateCode(m, 1, {"A"}), Error);
  EXPECT_EQ(machine.written["COM1"], (std::vector<std::string>{"EE0AX", "EE1 X", "EE2 X"}));
}

TEST_F(Administration, SwapExamplesOfThreeDevices) {
  const struct {
    int32_t a, b;
    std::vector<int32_t> serialOf;  // which original device each number holds afterwards
    std::vector<std::vector<int32_t>> lines;
  } cases[] = {
      {1, 3, {3, 2, 1}, {Range(1, 4), Range(5, 6), Range(7, 10)}},
      {1, 2, {2, 1, 3}, {Range(1, 2), Range(3, 6), Range(7, 10)}},
      {2, 3, {1, 3, 2}, {Range(1, 4), Range(5, 8), Range(9, 10)}},
      {3, 2, {1, 3, 2}, {Range(1, 4), Range(5, 8), Range(9, 10)}},
  };
  for (const auto& c : cases) {
    FakeClock caseClock;
    FakeMachine caseMachine(caseClock);
    Module fresh(caseClock);
    fresh.portFactory = &caseMachine;
    fresh.portDiscovery = &caseMachine;
    for (int i = 1; i <= 3; ++i)
      caseMachine.AddUsbDevice("COM" + std::to_string(i), {.lines = i == 2 ? 2 : 4, .serial = "S" + std::to_string(i)});
    ASSERT_TRUE(StartDevice(fresh));
    EXPECT_TRUE(SwapDevice(fresh, c.a, c.b));
    for (int32_t d = 1; d <= 3; ++d) {
      EXPECT_EQ(GetDeviceSerialNo(fresh, d), "S" + std::to_string(c.serialOf[d - 1])) << c.a << c.b;
      std::vector<int32_t> lines;
      for (const auto& text : fresh.DeviceData[d].Lines) lines.push_back(std::stoi(text));
      EXPECT_EQ(lines, c.lines[d - 1]) << c.a << "," << c.b << " device " << d;
      for (int32_t n : lines) {
        EXPECT_EQ(GetLineOfDevice(fresh, n), d);
        EXPECT_EQ(fresh.LineData[n].DeviceLine, n - lines.front() + 1);
      }
    }
    EXPECT_EQ(GetLineCount(fresh), 10);
  }
}

TEST_F(Administration, RingingCallMovesWithItsDevice) {
  Start({4, 2, 4});
  clock.Advance(5);
  PortAt(1).Receive("SS11555XSS123X");
  PortAt(3).Receive("SS41777XSS441X");
  clock.Advance(10);
  ASSERT_TRUE(SwapDevice(m, 1, 2));
  EXPECT_TRUE(IsRing(m, 3));
  EXPECT_EQ(GetCallerID(m, 3), "555");
  EXPECT_EQ(GetRingCount(m, 3), 3);
  EXPECT_FALSE(IsRing(m, 1));
  EXPECT_EQ(GetCallerID(m, 1), "");
  EXPECT_EQ(GetCallerID(m, 10), "777");  // a device outside the exchange keeps its lines
  EXPECT_EQ(GetTalkTime(m, 10), 10);
  // Frames from the moved device now land on its new line numbers.
  PortAt(1).Receive("SS141X");
  EXPECT_EQ(sink.events.back(), (testing::Event{3, 3, ""}));
  EXPECT_TRUE(IsPickup(m, 3));
  PortAt(2).Receive("SS21999X");
  EXPECT_EQ(sink.events.back(), (testing::Event{2, 1, "999"}));
}

TEST_F(Administration, SwapOfADeviceWithItselfOrOutsideTheRangeChangesNothing) {
  Start({2, 1});
  PortAt(1).Receive("SS11555X");
  EXPECT_TRUE(SwapDevice(m, 2, 2));
  EXPECT_FALSE(SwapDevice(m, 0, 1));
  EXPECT_FALSE(SwapDevice(m, 1, 3));
  EXPECT_FALSE(SwapDevice(m, -5, 2));
  EXPECT_EQ(GetDeviceSerialNo(m, 1), "S1");
  EXPECT_EQ(LinesOf(1), Range(1, 2));
  EXPECT_EQ(GetCallerID(m, 1), "555");
  EXPECT_EQ(m.PortDevice[1], 1);
  EXPECT_EQ(m.PortDevice[2], 2);
}

TEST_F(Administration, RepeatedSwapsKeepEveryDevicesFramesOnItsOwnLines) {
  Start({1, 2, 3});
  ASSERT_TRUE(SwapDevice(m, 1, 2));
  ASSERT_TRUE(SwapDevice(m, 2, 3));
  ASSERT_TRUE(SwapDevice(m, 1, 3));
  // Whatever the order, each port's line 1 must reach the record of the
  // device behind that port, found by its serial number.
  for (int32_t position = 1; position <= 3; ++position) {
    const std::string serial = "S" + std::to_string(position);
    PortAt(position).Receive("SS11" + serial + "X");
    const int32_t line = sink.events.back().LineID;
    const int32_t device = GetLineOfDevice(m, line);
    EXPECT_EQ(GetDeviceSerialNo(m, device), serial);
    EXPECT_EQ(m.LineData[line].DeviceLine, 1);
    EXPECT_EQ(GetCallerID(m, line), serial);
  }
}

TEST_F(Administration, SwapOfNineLineDevices) {
  Start({9, 3, 9});
  PortAt(1).Receive("SS91111X");
  PortAt(3).Receive("SS91333X");
  ASSERT_TRUE(SwapDevice(m, 1, 3));
  EXPECT_EQ(LinesOf(1), Range(1, 9));
  EXPECT_EQ(LinesOf(3), Range(13, 21));
  EXPECT_EQ(GetCallerID(m, 9), "333");
  EXPECT_EQ(GetCallerID(m, 21), "111");
  ASSERT_TRUE(SwapDevice(m, 2, 3));
  EXPECT_EQ(LinesOf(2), Range(10, 18));
  EXPECT_EQ(LinesOf(3), Range(19, 21));
  EXPECT_EQ(GetCallerID(m, 18), "111");
}

TEST_F(Administration, SwapWithADeviceThatHasNoLines) {
  Start({2, 0, 3});
  PortAt(3).Receive("SS31333X");
  ASSERT_TRUE(SwapDevice(m, 1, 2));
  EXPECT_TRUE(LinesOf(1).empty());
  EXPECT_EQ(LinesOf(2), Range(1, 2));
  EXPECT_EQ(GetLineOfDevice(m, 1), 2);
  ASSERT_TRUE(SwapDevice(m, 1, 3));
  EXPECT_EQ(LinesOf(1), Range(1, 3));
  EXPECT_TRUE(LinesOf(3).empty());
  EXPECT_EQ(GetCallerID(m, 3), "333");
  EXPECT_EQ(GetLineCount(m), 5);
}

}  // namespace
}  // namespace telo
