#include "live/line_board.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calls/call_model.h"
#include "core/administration.h"
#include "core/port_events.h"
#include "core/startup.h"
#include "two_devices.h"

namespace telo::live {
namespace {

std::string Clock(const LocalTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

// Every change as one line: a line's state and call, an event with its
// number and duration, a device.
class Heard final : public BoardListener {
 public:
  void OnLineChanged(const LineStatus& l) override {
    std::string text = "line " + std::to_string(l.line) + " " + ToString(l.state) + " since " + Clock(l.since);
    if (l.call) text += " call " + l.call->id + " '" + l.call->number + "' rings " + std::to_string(l.call->rings);
    lines.push_back(text);
  }
  void OnCallEvent(const CallNews& n) override {
    lines.push_back(std::string(ToString(n.type)) + " " + n.call.id + " line " + std::to_string(n.call.line) + " '" +
                    n.call.number + "' duration " + std::to_string(n.duration));
  }
  void OnDeviceChanged(const DeviceStatus& d) override {
    std::string text = "device " + d.serial + " " + d.model + " " + (d.present ? "present" : "lost") + " since " +
                       Clock(d.since) + " lines";
    for (int32_t n : d.lines) text += " " + std::to_string(n);
    lines.push_back(text);
  }
  std::vector<std::string> Take() { return std::exchange(lines, {}); }
  std::vector<std::string> lines;
};

// The two devices' calls through the model to the board, ids call-1, ...
class Bench : public telo::testing::TwoDevices {
 public:
  Bench()
      : model(
            m, lineserver::LineLabeler(), [this] { return WallNow(); },
            [this] { return "call-" + std::to_string(++ids_); }),
        board(
            m, lineserver::LineLabeler(), [this] { return WallNow(); },
            [](const std::string& label) { return label == "02" ? std::string("RECEPTION") : std::string(); }) {
    model.Subscribe(board);
    m.EventSink = &model;
    board.Refresh();
    board.Attach(heard);
  }
  void Wait(double seconds) { TwoDevices::Wait(model, seconds); }

 private:
  int ids_ = 0;

 public:
  calls::CallModel model;
  LineBoard board;
  Heard heard;
};

struct Step {
  double later;
  int32_t position;
  std::string frames;  // empty: let `later` pass with the model's timer
  std::vector<std::string> heard;
};

TEST(LineBoard, EachKindOfCallMovesItsLineAndTellsItsEvents) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"answered, caller ID first: incoming carries the number",
       {
           {0,
            1,
            "SS21555X",
            {"line 2 ringing since 09:05:00 call call-1 '' rings 0", "incoming call-1 line 2 '555' duration 0",
             "line 2 ringing since 09:05:00 call call-1 '555' rings 0"}},
           {2,
            1,
            "SS221X",
            {"ring call-1 line 2 '555' duration 0", "line 2 ringing since 09:05:00 call call-1 '555' rings 1"}},
           {3,
            1,
            "SS241X",
            {"answered call-1 line 2 '555' duration 0", "line 2 offhook since 09:05:05 call call-1 '555' rings 1"}},
           // A touch tone 10 s into the talk: the line's call has it; no event.
           {10, 1, "SS2512X", {"line 2 offhook since 09:05:05 call call-1 '555' rings 1"}},
           // A ring heard while talking tells the talk time so far.
           {4,
            1,
            "SS223X",
            {"ring call-1 line 2 '555' duration 14", "line 2 offhook since 09:05:05 call call-1 '555' rings 3"}},
           {16, 1, "SS240X", {"ended call-1 line 2 '555' duration 30", "line 2 idle since 09:05:35"}},
       }},
      {"missed, ring first: incoming before the first ring, the number later",
       {
           {0,
            1,
            "SS421X",
            {"line 4 ringing since 09:05:00 call call-1 '' rings 0", "incoming call-1 line 4 '' duration 0",
             "ring call-1 line 4 '' duration 0", "line 4 ringing since 09:05:00 call call-1 '' rings 1"}},
           {1, 1, "SS41777X", {"line 4 ringing since 09:05:00 call call-1 '777' rings 1"}},
           {5, 1, "SS43X", {"missed call-1 line 4 '777' duration 0", "line 4 idle since 09:05:06"}},
       }},
      {"outgoing: off hook, dialling with its digits, off hook once complete",
       {
           {0, 2, "SS141X", {"line 5 offhook since 09:05:00"}},
           {1,
            2,
            "SS158X",
            {"line 5 dialling since 09:05:01 call call-1 '' rings 0",
             "line 5 dialling since 09:05:01 call call-1 '8' rings 0"}},
           {1, 2, "SS150X", {"line 5 dialling since 09:05:01 call call-1 '80' rings 0"}},
           {7,
            0,
            "",
            {"outgoing call-1 line 5 '80' duration 0", "line 5 offhook since 09:05:08 call call-1 '80' rings 0"}},
           {12, 2, "SS140X", {"ended call-1 line 5 '80' duration 13", "line 5 idle since 09:05:21"}},
       }},
      {"a pickup with nothing dialled is off hook, then idle again",
       {
           {0, 1, "SS341X", {"line 3 offhook since 09:05:00"}},
           {30, 0, "", {}},
           {0, 1, "SS340X", {"line 3 idle since 09:05:30"}},
       }},
      {"a waiting call is told, and its line stays with the call it is in",
       {
           {0,
            1,
            "SS11555XSS141X",
            {"line 1 ringing since 09:05:00 call call-1 '' rings 0", "incoming call-1 line 1 '555' duration 0",
             "line 1 ringing since 09:05:00 call call-1 '555' rings 0", "answered call-1 line 1 '555' duration 0",
             "line 1 offhook since 09:05:00 call call-1 '555' rings 0"}},
           {4, 1, "SS11888X", {"incoming call-2 line 1 '888' duration 0", "ended call-2 line 1 '888' duration 0"}},
           {2, 1, "SS140X", {"ended call-1 line 1 '555' duration 6", "line 1 idle since 09:05:06"}},
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    ASSERT_TRUE(bench.started);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const Step& s = c.steps[i];
      if (s.frames.empty())
        bench.Wait(s.later);
      else
        bench.Frames(s.later, s.position, s.frames);
      EXPECT_EQ(bench.heard.Take(), s.heard);
    }
  }
}

// The devices as the tables list them, and their lines with labels and the
// line's alias; a lost device takes its lines and calls with it, and a
// restart that finds it again brings it back.
TEST(LineBoard, DevicesAndTheirLinesFollowTheTables) {
  Bench bench;
  ASSERT_TRUE(bench.started);
  const BoardSnapshot first = bench.board.Snapshot();
  ASSERT_EQ(first.devices.size(), 2u);
  EXPECT_EQ(first.devices[0].serial, "A100");
  EXPECT_EQ(first.devices[0].model, "4-line");
  EXPECT_EQ(first.devices[0].lines, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(first.devices[0].port, "COM1");
  EXPECT_EQ(first.devices[1].serial, "B200");
  EXPECT_EQ(first.devices[1].lines, (std::vector<int32_t>{5, 6}));
  ASSERT_EQ(first.lines.size(), 6u);
  EXPECT_EQ(first.lines[1].label, "02");
  EXPECT_EQ(first.lines[1].name, "RECEPTION");
  EXPECT_EQ(first.lines[0].name, "");
  EXPECT_EQ(first.lines[5].serial, "B200");
  EXPECT_EQ(first.lines[5].deviceLine, 2);
  for (const LineStatus& l : first.lines) EXPECT_EQ(l.state, LineState::kIdle) << l.line;

  bench.Frames(0, 2, "SS11555X");
  bench.heard.Take();
  bench.clock.Advance(3);
  PortFailed(bench.m, 2);
  bench.board.Refresh();
  EXPECT_EQ(bench.heard.Take(), (std::vector<std::string>{"device B200 2-line lost since 09:05:03 lines 5 6",
                                                          "line 5 lost since 09:05:03", "line 6 lost since 09:05:03"}));
  // The call that was on it is cut at the model's next look; the line stays
  // lost.
  bench.Wait(1);
  EXPECT_EQ(bench.heard.Take(), (std::vector<std::string>{"ended call-1 line 5 '555' duration 0"}));
  EXPECT_EQ(bench.board.Snapshot().lines[4].state, LineState::kLost);

  ASSERT_TRUE(StopDevice(bench.m));
  ASSERT_TRUE(StartDevice(bench.m));
  bench.board.Refresh();
  EXPECT_EQ(bench.heard.Take(), (std::vector<std::string>{"device B200 2-line present since 09:05:04 lines 5 6",
                                                          "line 5 idle since 09:05:04", "line 6 idle since 09:05:04"}));
  // Nothing changed: nothing told.
  bench.board.Refresh();
  EXPECT_EQ(bench.heard.Take(), std::vector<std::string>{});

  // A call cut by the loss, before anyone looked at the devices again,
  // leaves its line lost, not idle.
  bench.Frames(1, 1, "SS11555XSS141X");
  bench.heard.Take();
  PortFailed(bench.m, 1);
  EXPECT_EQ(bench.heard.Take(),
            (std::vector<std::string>{"ended call-2 line 1 '555' duration 0", "line 1 lost since 09:05:05"}));
}

// A listener attached mid-call gets the ringing line in its snapshot and
// every change after it; a detached one hears nothing more.
TEST(LineBoard, AttachGivesTheStateThenTheChanges) {
  Bench bench;
  ASSERT_TRUE(bench.started);
  bench.Frames(0, 1, "SS11555XSS121X");
  Heard late;
  const BoardSnapshot s = bench.board.Attach(late);
  ASSERT_EQ(s.lines.size(), 6u);
  EXPECT_EQ(s.lines[0].state, LineState::kRinging);
  ASSERT_TRUE(s.lines[0].call.has_value());
  EXPECT_EQ(s.lines[0].call->number, "555");
  EXPECT_EQ(s.lines[0].call->rings, 1);
  bench.Frames(1, 1, "SS141X");
  EXPECT_EQ(late.Take(), (std::vector<std::string>{"answered call-1 line 1 '555' duration 0",
                                                   "line 1 offhook since 09:05:01 call call-1 '555' rings 1"}));
  bench.board.Detach(late);
  bench.Frames(1, 1, "SS140X");
  EXPECT_EQ(late.Take(), std::vector<std::string>{});
  EXPECT_EQ(bench.board.Snapshot().lines[0].state, LineState::kIdle);
}

// A gateway's calls, through the model, have lines of their own, named by
// the gateway's label.
TEST(LineBoard, GatewayCallsHaveLinesByLabel) {
  Bench bench;
  ASSERT_TRUE(bench.started);
  calls::CallRecord call;
  call.id = "g-1";
  call.source = calls::CallSource::kGateway;
  call.label = "SIP1";
  call.number = "0711";
  bench.model.OnGatewayCall(call, calls::CallEvent::kStarted);
  bench.model.OnGatewayCall(call, calls::CallEvent::kCallerId);
  const BoardSnapshot s = bench.board.Snapshot();
  ASSERT_EQ(s.lines.size(), 7u);
  EXPECT_TRUE(s.lines[6].gateway);
  EXPECT_EQ(s.lines[6].label, "SIP1");
  EXPECT_EQ(s.lines[6].state, LineState::kRinging);
  call.ending = calls::CallEnd::kMissed;
  bench.model.OnGatewayCall(call, calls::CallEvent::kEnded);
  EXPECT_EQ(bench.heard.Take(),
            (std::vector<std::string>{"line 0 ringing since 09:05:00 call g-1 '0711' rings 0",
                                      "incoming g-1 line 0 '0711' duration 0",
                                      "line 0 ringing since 09:05:00 call g-1 '0711' rings 0",
                                      "missed g-1 line 0 '0711' duration 0", "line 0 idle since 09:05:00"}));
}

}  // namespace
}  // namespace telo::live
