#include "calls/call_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/administration.h"
#include "fake_ports.h"
#include "core/port_events.h"
#include "core/startup.h"
#include "two_devices.h"

namespace telo::calls {
namespace {

using lineserver::LineLabeler;
using lineserver::LocalTime;

std::string Clock(const LocalTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

// Every event as one line, with what it brings.
std::string Describe(const CallRecord& call, CallEvent event) {
  std::string text = call.id + " " + ToString(event);
  switch (event) {
    case CallEvent::kCallerId:
      return text + " '" + call.number + "'";
    case CallEvent::kRing:
      return text + " " + std::to_string(call.rings);
    case CallEvent::kDigit:
      return text + " " + call.lastDigit;
    case CallEvent::kNumberComplete:
      return text + " " + call.number;
    case CallEvent::kEnded:
      return text + " " + ToString(call.ending);
    default:
      return text;
  }
}

// Records every event, and every call's record as it ended.
class Recorder final : public CallConsumer {
 public:
  explicit Recorder(const TimeStamp& origin) : origin_(origin) {}
  void OnCallEvent(const CallRecord& call, CallEvent event) override {
    events.push_back(Describe(call, event));
    if (event == CallEvent::kEnded) ended.push_back(Summary(call));
  }
  void OnRingingStoppedWithoutCall(int32_t line, const std::string& label) override {
    events.push_back("line " + std::to_string(line) + " '" + label + "' ringing stopped without a call");
  }
  std::vector<std::string> events;
  std::vector<std::string> ended;

 private:
  // Monotonic moments as seconds since the rig started.
  std::string Since(TimeStamp at) const {
    if (at == kNeverStamped) return "never";
    char text[32];
    std::snprintf(text, sizeof text, "+%.1f", std::chrono::duration<double>(at - origin_).count());
    return text;
  }
  std::string Summary(const CallRecord& c) const {
    return c.id + " " + c.serial + "/" + std::to_string(c.deviceLine) + " line " + std::to_string(c.line) + " '" +
           c.label + "' " + (c.outgoing() ? "out" : "in") + " number '" + c.number + "' tones '" + c.tones +
           "' rings " + std::to_string(c.rings) + "; first " + Clock(c.firstSign) + " " + Since(c.firstSignAt) +
           ", answer " + (c.answered() ? Clock(c.answer) + " " + Since(c.answerAt) : "never") + ", end " +
           Clock(c.end) + " " + Since(c.endAt) + "; talk " + std::to_string(c.talkSeconds) + "; " + ToString(c.ending);
  }
  const TimeStamp& origin_;
};

// The two devices' calls numbered call-1, call-2, ... in the order they start.
class Rig : public telo::testing::TwoDevices {
 public:
  explicit Rig(const char* format = lineserver::kDefaultLineLabel) : recorder(origin()) {
    model = std::make_unique<CallModel>(
        m, LineLabeler::Parse(format), [this] { return WallNow(); },
        [this] { return "call-" + std::to_string(++ids_); });
    model->Subscribe(recorder);
    m.EventSink = model.get();
  }

  void Wait(double seconds) { TwoDevices::Wait(*model, seconds); }

 private:
  int ids_ = 0;

 public:
  Recorder recorder;
  std::unique_ptr<CallModel> model;
};

// One thing that happens, and every event it must bring, in order.
struct Step {
  enum Kind { kFrames, kWait, kSwap, kLose, kRestart } kind;
  double later;      // seconds after the step before
  int32_t position;  // the port (frames, loss)
  std::string frames;
  std::vector<std::string> events;
};

Step Frames(double later, int32_t position, std::string frames, std::vector<std::string> events = {}) {
  return {Step::kFrames, later, position, std::move(frames), std::move(events)};
}
Step Wait(double seconds, std::vector<std::string> events = {}) {
  return {Step::kWait, seconds, 0, {}, std::move(events)};
}
// SwapDevice(1, 2).
Step Swap(double later) { return {Step::kSwap, later, 0, {}, {}}; }
// The port at `position` fails: its device is lost.
Step Lose(double later, int32_t position, std::vector<std::string> events) {
  return {Step::kLose, later, position, {}, std::move(events)};
}
// StopDevice and StartDevice: fresh tables, no event.
Step Restart() { return {Step::kRestart, 0, 0, {}, {}}; }

struct CallCase {
  const char* name;
  const char* format;
  std::vector<Step> steps;
  std::vector<std::string> records;  // as each call ended
};

void Play(const CallCase& c) {
  SCOPED_TRACE(c.name);
  Rig rig(c.format);
  ASSERT_TRUE(rig.started);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Step& step = c.steps[i];
    rig.recorder.events.clear();
    switch (step.kind) {
      case Step::kFrames:
        rig.Frames(step.later, step.position, step.frames);
        break;
      case Step::kWait:
        rig.Wait(step.later);
        break;
      case Step::kSwap:
        rig.clock.Advance(step.later);
        ASSERT_TRUE(SwapDevice(rig.m, 1, 2));
        break;
      case Step::kLose:
        rig.clock.Advance(step.later);
        PortFailed(rig.m, step.position);
        break;
      case Step::kRestart:
        ASSERT_TRUE(StopDevice(rig.m));
        ASSERT_TRUE(StartDevice(rig.m));
        break;
    }
    EXPECT_EQ(rig.recorder.events, step.events);
  }
  EXPECT_EQ(rig.recorder.ended, c.records);
  EXPECT_EQ(rig.model->CallsInProgress(), 0u);
  EXPECT_FALSE(rig.model->NextDue().has_value());
}

const char* const kL = lineserver::kDefaultLineLabel;

TEST(CallModel, EachKindOfCallHasItsRecordAndItsEvents) {
  const CallCase cases[] = {
      {"answered, caller ID before the first ring",
       kL,
       {
           Frames(0, 1, "SS21555X", {"call-1 started", "call-1 caller ID '555'"}),
           Frames(1, 1, "SS221X", {"call-1 ring 1"}),
           Frames(4, 1, "SS222X", {"call-1 ring 2"}),
           Frames(2, 1, "SS241X", {"call-1 answered", "call-1 ringing stopped"}),
           Frames(1, 1, "SS2512X", {"call-1 digit 12"}),
           Frames(49, 1, "SS240X", {"call-1 ended answered"}),
       },
       {"call-1 A100/2 line 2 '02' in number '555' tones '12' rings 2; first 09:05:00 +0.0, answer 09:05:07 +7.0, "
        "end 09:05:57 +57.0; talk 50; answered"}},
      {"answered, caller ID after the first ring",
       kL,
       {
           Frames(0, 1, "SS121X", {"call-1 started", "call-1 ring 1"}),
           Frames(2, 1, "SS110912345678X", {"call-1 caller ID '0912345678'"}),
           Frames(2, 1, "SS141X", {"call-1 answered", "call-1 ringing stopped"}),
           Frames(60, 1, "SS140X", {"call-1 ended answered"}),
       },
       {"call-1 A100/1 line 1 '01' in number '0912345678' tones '' rings 1; first 09:05:00 +0.0, answer 09:05:04 "
        "+4.0, end 09:06:04 +64.0; talk 60; answered"}},
      {"missed: a caller ID again while it rings is the same call",
       kL,
       {
           Frames(0, 1, "SS31777X", {"call-1 started", "call-1 caller ID '777'"}),
           Frames(1, 1, "SS321X", {"call-1 ring 1"}),
           Frames(1, 1, "SS31777X"),
           Frames(3, 1, "SS322X", {"call-1 ring 2"}),
           Frames(9, 1, "SS33X", {"call-1 ringing stopped", "call-1 ended missed"}),
       },
       {"call-1 A100/3 line 3 '03' in number '777' tones '' rings 2; first 09:05:00 +0.0, answer never, end "
        "09:05:14 +14.0; talk 0; missed"}},
      {"no caller ID, missed",
       kL,
       {
           Frames(0, 1, "SS421X", {"call-1 started", "call-1 ring 1"}),
           Frames(4, 1, "SS422X", {"call-1 ring 2"}),
           Frames(6, 1, "SS43X", {"call-1 ringing stopped", "call-1 ended missed"}),
       },
       {"call-1 A100/4 line 4 '04' in number '' tones '' rings 2; first 09:05:00 +0.0, answer never, end 09:05:10 "
        "+10.0; talk 0; missed"}},
      {"no caller ID, answered",
       kL,
       {
           Frames(0, 2, "SS221X", {"call-1 started", "call-1 ring 1"}),
           Frames(3, 2, "SS241X", {"call-1 answered", "call-1 ringing stopped"}),
           Frames(20, 2, "SS240X", {"call-1 ended answered"}),
       },
       {"call-1 B200/2 line 6 '06' in number '' tones '' rings 1; first 09:05:00 +0.0, answer 09:05:03 +3.0, end "
        "09:05:23 +23.0; talk 20; answered"}},
      {"hung up without a pickup, then the ringing stops",
       kL,
       {
           Frames(0, 1, "SS11555X", {"call-1 started", "call-1 caller ID '555'"}),
           Frames(1, 1, "SS121X", {"call-1 ring 1"}),
           Frames(2, 1, "SS140X", {"call-1 ended missed"}),
           Frames(1, 1, "SS13X", {"line 1 '01' ringing stopped without a call"}),
       },
       {"call-1 A100/1 line 1 '01' in number '555' tones '' rings 1; first 09:05:00 +0.0, answer never, end "
        "09:05:03 +3.0; talk 0; missed"}},
      {"a first ring where an unanswered call rang: that call ended unheard",
       kL,
       {
           Frames(0, 1, "SS121X", {"call-1 started", "call-1 ring 1"}),
           Frames(4, 1, "SS122X", {"call-1 ring 2"}),
           Frames(20, 1, "SS121X", {"call-1 ended missed", "call-2 started", "call-2 ring 1"}),
           Frames(2, 1, "SS13X", {"call-2 ringing stopped", "call-2 ended missed"}),
       },
       {"call-1 A100/1 line 1 '01' in number '' tones '' rings 2; first 09:05:00 +0.0, answer never, end 09:05:24 "
        "+24.0; talk 0; missed",
        "call-2 A100/1 line 1 '01' in number '' tones '' rings 1; first 09:05:24 +24.0, answer never, end 09:05:26 "
        "+26.0; talk 0; missed"}},
      {"a caller ID the tables dropped: the next caller ID ends it first",
       kL,
       {
           Frames(0, 1, "SS41555X", {"call-1 started", "call-1 caller ID '555'"}),
           Frames(0.2, 1, "SS43XSS41666X", {"call-1 ended missed", "call-2 started", "call-2 caller ID '666'"}),
           Frames(1, 1, "SS43X"),
           // The tables dropped it again; the look within a second sees it.
           Wait(1, {"call-2 ended missed"}),
       },
       {"call-1 A100/4 line 4 '04' in number '555' tones '' rings 0; first 09:05:00 +0.0, answer never, end "
        "09:05:00 +0.2; talk 0; missed",
        "call-2 A100/4 line 4 '04' in number '666' tones '' rings 0; first 09:05:00 +0.2, answer never, end "
        "09:05:01 +1.2; talk 0; missed"}},
      {"outgoing with dialled and touch-tone digits",
       kL,
       {
           Frames(0, 2, "SS141X"),
           Frames(1, 2, "SS158XSS150X", {"call-1 started", "call-1 digit 8", "call-1 digit 0"}),
           // The window closes 6.5 s after the last dial digit.
           Wait(6.4),
           Wait(0.2, {"call-1 number complete 80"}),
           Frames(5.4, 2, "SS159XSS15#X", {"call-1 digit 9", "call-1 digit #"}),
           Frames(30, 2, "SS140X", {"call-1 ended outgoing"}),
       },
       {"call-1 B200/1 line 5 '05' out number '80' tones '9#' rings 0; first 09:05:00 +0.0, answer 09:05:07 +7.5, "
        "end 09:05:43 +43.0; talk 36; outgoing"}},
      {"outgoing hung up inside the dial window: the hang-up completes the number",
       kL,
       {
           Frames(0, 1, "SS341X"),
           Frames(2, 1, "SS351XSS352X", {"call-1 started", "call-1 digit 1", "call-1 digit 2"}),
           Frames(3, 1, "SS340X", {"call-1 number complete 12", "call-1 ended outgoing"}),
       },
       {"call-1 A100/3 line 3 '03' out number '12' tones '' rings 0; first 09:05:00 +0.0, answer 09:05:05 +5.0, end "
        "09:05:05 +5.0; talk 0; outgoing"}},
      {"a pickup with nothing dialled is no call", kL, {Frames(0, 1, "SS141X"), Wait(30), Frames(0, 1, "SS140X")}, {}},
      {"call waiting during an answered call",
       kL,
       {
           Frames(0, 1, "SS11555X", {"call-1 started", "call-1 caller ID '555'"}),
           Frames(1, 1, "SS141X", {"call-1 answered"}),
           Frames(5, 1, "SS11888X", {"call-2 started", "call-2 caller ID '888'", "call-2 ended waiting"}),
           Frames(10, 1, "SS140X", {"call-1 ended answered"}),
       },
       {"call-2 A100/1 line 1 '01' in number '888' tones '' rings 0; first 09:05:06 +6.0, answer never, end "
        "09:05:06 +6.0; talk 0; waiting",
        "call-1 A100/1 line 1 '01' in number '555' tones '' rings 0; first 09:05:00 +0.0, answer 09:05:01 +1.0, end "
        "09:05:16 +16.0; talk 15; answered"}},
      {"call waiting inside the dial window: later digits are touch tones, the talk time the kit's",
       kL,
       {
           Frames(0, 1, "SS141X"),
           Frames(1, 1, "SS155X", {"call-1 started", "call-1 digit 5"}),
           Frames(2, 1, "SS11888X", {"call-2 started", "call-2 caller ID '888'", "call-2 ended waiting"}),
           Frames(1, 1, "SS153X", {"call-1 digit 3"}),
           Wait(4, {"call-1 number complete 5"}),
           // The caller ID turned the line's call incoming in the tables:
           // they count its talk time from the pickup.
           Frames(12, 1, "SS140X", {"call-1 ended outgoing"}),
       },
       {"call-2 A100/1 line 1 '01' in number '888' tones '' rings 0; first 09:05:03 +3.0, answer never, end "
        "09:05:03 +3.0; talk 0; waiting",
        "call-1 A100/1 line 1 '01' out number '5' tones '3' rings 0; first 09:05:00 +0.0, answer 09:05:07 +7.5, end "
        "09:05:20 +20.0; talk 20; outgoing"}},
      {"two devices, labelled by serial and device line",
       "%S-%N",
       {
           Frames(0, 1, "SS11111X", {"call-1 started", "call-1 caller ID '111'"}),
           Frames(1, 2, "SS21222X", {"call-2 started", "call-2 caller ID '222'"}),
           Frames(1, 1, "SS121X", {"call-1 ring 1"}),
           Frames(0, 2, "SS221X", {"call-2 ring 1"}),
           Frames(3, 2, "SS23X", {"call-2 ringing stopped", "call-2 ended missed"}),
           Frames(1, 1, "SS141X", {"call-1 answered", "call-1 ringing stopped"}),
           Frames(10, 1, "SS140X", {"call-1 ended answered"}),
       },
       {"call-2 B200/2 line 6 'B200-2' in number '222' tones '' rings 1; first 09:05:01 +1.0, answer never, end "
        "09:05:05 +5.0; talk 0; missed",
        "call-1 A100/1 line 1 'A100-1' in number '111' tones '' rings 1; first 09:05:00 +0.0, answer 09:05:06 +6.0, "
        "end 09:05:16 +16.0; talk 10; answered"}},
      {"a swap mid-call: the call keeps its line and label, the next call takes the new ones",
       kL,
       {
           Frames(0, 2, "SS11333X", {"call-1 started", "call-1 caller ID '333'"}),
           Frames(1, 2, "SS141X", {"call-1 answered"}),
           // B200 becomes device 1 with lines 1-2, A100 device 2 with 3-6.
           Swap(1),
           Frames(2, 1, "SS121X", {"call-2 started", "call-2 ring 1"}),
           Frames(8, 2, "SS140X", {"call-1 ended answered"}),
           Frames(1, 2, "SS11444X", {"call-3 started", "call-3 caller ID '444'"}),
           Frames(2, 2, "SS141X", {"call-3 answered"}),
           Frames(2, 1, "SS13X", {"call-2 ringing stopped", "call-2 ended missed"}),
           Frames(3, 2, "SS140X", {"call-3 ended answered"}),
       },
       {"call-1 B200/1 line 5 '05' in number '333' tones '' rings 0; first 09:05:00 +0.0, answer 09:05:01 +1.0, end "
        "09:05:12 +12.0; talk 11; answered",
        "call-2 A100/1 line 3 '03' in number '' tones '' rings 1; first 09:05:04 +4.0, answer never, end 09:05:17 "
        "+17.0; talk 0; missed",
        "call-3 B200/1 line 1 '01' in number '444' tones '' rings 0; first 09:05:13 +13.0, answer 09:05:15 +15.0, "
        "end 09:05:20 +20.0; talk 5; answered"}},
      {"a device lost mid-call: its talking, ringing and caller-ID-only calls are cut, the other device's go on",
       kL,
       {
           Frames(0, 1, "SS11555XSS141X", {"call-1 started", "call-1 caller ID '555'", "call-1 answered"}),
           Frames(1, 1, "SS221X", {"call-2 started", "call-2 ring 1"}),
           Frames(1, 1, "SS31777X", {"call-3 started", "call-3 caller ID '777'"}),
           Frames(0, 2, "SS11999X", {"call-4 started", "call-4 caller ID '999'"}),
           Lose(3, 1, {"call-1 ended cut", "call-2 ringing stopped", "call-2 ended cut"}),
           // The tables drop a caller ID that no ring followed without an
           // event; the next look, within a second, finds it gone.
           Wait(1, {"call-3 ended cut"}),
           Frames(1, 2, "SS13X"),
           Wait(1, {"call-4 ended missed"}),
       },
       {"call-1 A100/1 line 1 '01' in number '555' tones '' rings 0; first 09:05:00 +0.0, answer 09:05:00 +0.0, end "
        "09:05:05 +5.0; talk 5; cut",
        "call-2 A100/2 line 2 '02' in number '' tones '' rings 1; first 09:05:01 +1.0, answer never, end 09:05:05 "
        "+5.0; talk 0; cut",
        "call-3 A100/3 line 3 '03' in number '777' tones '' rings 0; first 09:05:02 +2.0, answer never, end "
        "09:05:06 +6.0; talk 0; cut",
        "call-4 B200/1 line 5 '05' in number '999' tones '' rings 0; first 09:05:02 +2.0, answer never, end "
        "09:05:07 +7.0; talk 0; missed"}},
      {"a restart of the devices: the calls the fresh tables lack end before the next event",
       kL,
       {
           Frames(0, 1, "SS11555XSS141X", {"call-1 started", "call-1 caller ID '555'", "call-1 answered"}),
           Frames(1, 1, "SS221X", {"call-2 started", "call-2 ring 1"}),
           Restart(),
           Frames(29, 1, "SS121X", {"call-1 ended answered", "call-2 ended missed", "call-3 started", "call-3 ring 1"}),
           Frames(2, 1, "SS13X", {"call-3 ringing stopped", "call-3 ended missed"}),
       },
       {"call-1 A100/1 line 1 '01' in number '555' tones '' rings 0; first 09:05:00 +0.0, answer 09:05:00 +0.0, end "
        "09:05:30 +30.1; talk 30; answered",
        "call-2 A100/2 line 2 '02' in number '' tones '' rings 1; first 09:05:01 +1.0, answer never, end 09:05:30 "
        "+30.1; talk 0; missed",
        "call-3 A100/1 line 1 '01' in number '' tones '' rings 1; first 09:05:30 +30.1, answer never, end 09:05:32 "
        "+32.1; talk 0; missed"}},
  };
  for (const CallCase& c : cases) Play(c);
}

// Hears each event with the identity it brings.
class IdentityRecorder final : public CallConsumer {
 public:
  void OnCallEvent(const CallRecord& call, CallEvent event) override {
    if (event == CallEvent::kRing || event == CallEvent::kRingingStopped || event == CallEvent::kAnswered) return;
    events.push_back(call.id + " " + ToString(event) + " " + call.number + "|" + call.name + "|" + call.label +
                     (call.blacklisted ? "|blacklisted" : ""));
  }
  void OnRingingStoppedWithoutCall(int32_t, const std::string& label) override {
    events.push_back("ringing stopped without a call " + label);
  }
  std::vector<std::string> events;
};

// The naming hook gives every consumer the named identity: the label from
// the start, number and name once the number is known (an outgoing call's
// once complete, never blacklisted), a waiting call's too; the call goes on
// by the number the devices gave, and a hook that throws is reported and
// leaves the call as heard.
// On a running clock the interpreter's stamp of a dial digit is earlier
// than any reading the model takes when it hears of it: the digits are
// still dialled, and a digit after the window still a touch tone.
TEST(CallModel, DialledDigitsOnAClockThatRuns) {
  Rig rig;
  ASSERT_TRUE(rig.started);
  rig.clock.tick = std::chrono::microseconds(3);
  rig.Frames(0, 2, "SS141X");
  rig.Frames(1, 2, "SS158XSS150X");
  EXPECT_EQ(rig.recorder.events, (std::vector<std::string>{"call-1 started", "call-1 digit 8", "call-1 digit 0"}));
  rig.recorder.events.clear();
  rig.Wait(7);
  EXPECT_EQ(rig.recorder.events, (std::vector<std::string>{"call-1 number complete 80"}));
  rig.Frames(1, 2, "SS159X");
  rig.Frames(30, 2, "SS140X");
  ASSERT_EQ(rig.recorder.ended.size(), 1u);
  EXPECT_NE(rig.recorder.ended[0].find("out number '80' tones '9'"), std::string::npos) << rig.recorder.ended[0];
  EXPECT_NE(rig.recorder.ended[0].find("; outgoing"), std::string::npos) << rig.recorder.ended[0];
}

TEST(CallModel, NamingGivesEveryConsumerTheNamedIdentity) {
  Rig rig;
  ASSERT_TRUE(rig.started);
  IdentityRecorder seen;
  rig.model->Subscribe(seen);
  std::vector<std::string> errors;
  rig.model->SetErrorHook([&](const std::string& what) { errors.push_back(what); });
  rig.model->SetNaming([](const Identity& heard) {
    if (heard.number == "999") throw std::runtime_error("no names today");
    Identity named = heard;
    named.line = "L" + heard.line;
    if (heard.number == "555") {
      named.number = "0555";
      named.name = "Ann";
    }
    named.blacklisted = heard.number == "555" || heard.number == "12";
    return named;
  });

  rig.Frames(0, 1, "SS21555X");
  rig.Frames(1, 1, "SS221X");  // the call goes on though its number is now another
  rig.Frames(5, 1, "SS23X");
  EXPECT_EQ(seen.events, (std::vector<std::string>{"call-1 started ||L02", "call-1 caller ID 0555|Ann|L02|blacklisted",
                                                   "call-1 ended 0555|Ann|L02|blacklisted"}));
  seen.events.clear();

  rig.Frames(1, 1, "SS341X");
  rig.Frames(1, 1, "SS351XSS352X");
  rig.Frames(1, 1, "SS340X");
  EXPECT_EQ(seen.events,
            (std::vector<std::string>{"call-2 started ||L03", "call-2 digit 1||L03", "call-2 digit 12||L03",
                                      "call-2 number complete 12||L03", "call-2 ended 12||L03"}));
  seen.events.clear();

  rig.Frames(1, 1, "SS11777X");
  rig.Frames(1, 1, "SS141X");
  rig.Frames(1, 1, "SS11555X");
  rig.Frames(1, 1, "SS140X");
  EXPECT_EQ(seen.events, (std::vector<std::string>{"call-3 started ||L01", "call-3 caller ID 777||L01",
                                                   "call-4 started 0555|Ann|L01|blacklisted",
                                                   "call-4 caller ID 0555|Ann|L01|blacklisted",
                                                   "call-4 ended 0555|Ann|L01|blacklisted", "call-3 ended 777||L01"}));
  seen.events.clear();

  rig.Frames(1, 1, "SS41999X");
  rig.Frames(1, 1, "SS421X");
  rig.Frames(1, 1, "SS43X");
  EXPECT_EQ(seen.events,
            (std::vector<std::string>{"call-5 started ||L04", "call-5 caller ID 999||04", "call-5 ended 999||04"}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("naming of call call-5: no names today"), std::string::npos) << errors[0];
}

// A consumer that throws, whatever it throws, is reported and changes
// nothing: the consumers after it hear every event, and the model goes on
// (also when the error hook throws in turn).
TEST(CallModel, AThrowingConsumerDisturbsNeitherTheModelNorTheOthers) {
  struct Thrower final : public CallConsumer {
    void OnCallEvent(const CallRecord&, CallEvent event) override {
      if (event == CallEvent::kRing) throw 42;
      throw std::runtime_error("disk full");
    }
    void OnRingingStoppedWithoutCall(int32_t, const std::string&) override { throw std::runtime_error("again"); }
  };
  for (const bool hookThrows : {false, true}) {
    SCOPED_TRACE(hookThrows ? "the hook throws too" : "the hook reports");
    Rig rig;
    ASSERT_TRUE(rig.started);
    Thrower thrower;
    Recorder after(rig.clock.now);
    rig.model->Unsubscribe(rig.recorder);
    rig.model->Subscribe(thrower);
    rig.model->Subscribe(after);
    std::vector<std::string> errors;
    rig.model->SetErrorHook([&](const std::string& what) {
      errors.push_back(what);
      if (hookThrows) throw std::runtime_error("hook");
    });
    rig.Frames(0, 1, "SS11555X");
    rig.Frames(1, 1, "SS121X");
    rig.Frames(1, 1, "SS140X");
    rig.Frames(1, 1, "SS13X");
    EXPECT_EQ(after.events,
              (std::vector<std::string>{"call-1 started", "call-1 caller ID '555'", "call-1 ring 1",
                                        "call-1 ended missed", "line 1 '01' ringing stopped without a call"}));
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "call consumer failed at started of call call-1: disk full",
                          "call consumer failed at caller ID of call call-1: disk full",
                          "call consumer failed at ring of call call-1: an exception of unknown type",
                          "call consumer failed at ended of call call-1: disk full",
                          "call consumer failed at ringing stopped: again",
                      }));
    EXPECT_EQ(rig.model->CallsInProgress(), 0u);
    // And the next call is followed as ever.
    rig.Frames(1, 2, "SS221X");
    EXPECT_EQ(after.events.back(), "call-2 ring 1");
    EXPECT_EQ(rig.model->CallsInProgress(), 1u);
  }
}

// The default ids: version 4 UUIDs, a fresh run of them from each generator
// (as after a restart of the server).
TEST(CallModel, RandomIdsAreVersion4UuidsThatDoNotRepeat) {
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int run = 0; run < 2; ++run) {
    CallIds ids = RandomCallIds();
    for (int i = 0; i < 500; ++i) {
      const std::string id = ids();
      EXPECT_TRUE(std::regex_match(id, uuid)) << id;
      EXPECT_TRUE(seen.insert(id).second) << id;
    }
  }
}

}  // namespace
}  // namespace telo::calls
