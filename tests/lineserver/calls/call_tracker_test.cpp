#include "calls/call_tracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/administration.h"
#include "core/queries.h"
#include "fake_ports.h"
#include "core/port_events.h"
#include "core/startup.h"
#include "two_devices.h"

namespace telo::lineserver {
namespace {

struct GatewayLine {
  uint64_t call;
  std::string line;
  bool ends;
  bool operator==(const GatewayLine&) const = default;
};

std::ostream& operator<<(std::ostream& os, const GatewayLine& g) {
  return os << "(" << g.call << ", \"" << g.line << "\", " << (g.ends ? "ends" : "goes on") << ")";
}

class RecordingSink final : public CallSink {
 public:
  void ToClients(std::string line) override { clients.push_back(std::move(line)); }
  void ToGateway(uint64_t call, std::string line, bool callEnds) override {
    gateway.push_back({call, std::move(line), callEnds});
  }
  std::vector<std::string> clients;
  std::vector<GatewayLine> gateway;
};

// The two devices' calls told to a recording sink; every time in a line
// tells when the line went out.
class Rig : public telo::testing::TwoDevices {
 public:
  explicit Rig(const char* format = kDefaultLineLabel) {
    tracker = std::make_unique<CallTracker>(m, sink, LineLabeler::Parse(format), [this] { return WallNow(); });
    m.EventSink = tracker.get();
  }

  void Wait(double seconds) { TwoDevices::Wait(*tracker, seconds); }

  RecordingSink sink;
  std::unique_ptr<CallTracker> tracker;
};

// One thing that happens, and every line it must send.
struct Step {
  enum Kind { kFrames, kWait, kSwap, kLose } kind;
  double later;      // seconds after the step before
  int32_t position;  // the port (frames, loss)
  std::string frames;
  std::vector<std::string> clients;
  std::vector<GatewayLine> gateway;
};

Step Frames(double later, int32_t position, std::string frames, std::vector<std::string> clients = {},
            std::vector<GatewayLine> gateway = {}) {
  return {Step::kFrames, later, position, std::move(frames), std::move(clients), std::move(gateway)};
}
Step Wait(double seconds, std::vector<std::string> clients = {}, std::vector<GatewayLine> gateway = {}) {
  return {Step::kWait, seconds, 0, {}, std::move(clients), std::move(gateway)};
}
// SwapDevice(1, 2).
Step Swap(double later) { return {Step::kSwap, later, 0, {}, {}, {}}; }
// The port at `position` fails: its device is lost.
Step Lose(double later, int32_t position, std::vector<std::string> clients, std::vector<GatewayLine> gateway) {
  return {Step::kLose, later, position, {}, std::move(clients), std::move(gateway)};
}

struct CallCase {
  const char* name;
  const char* format;
  std::vector<Step> steps;
};

void Play(const CallCase& c) {
  SCOPED_TRACE(c.name);
  Rig rig(c.format);
  ASSERT_TRUE(rig.started);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Step& step = c.steps[i];
    rig.sink.clients.clear();
    rig.sink.gateway.clear();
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
    }
    EXPECT_EQ(rig.sink.clients, step.clients);
    EXPECT_EQ(rig.sink.gateway, step.gateway);
  }
  // Every call was told to its end and nothing is left waiting.
  EXPECT_EQ(rig.tracker->CallsInProgress(), 0u);
  EXPECT_FALSE(rig.tracker->NextDue().has_value());
}

TEST(CallTracker, EachKindOfCallIsToldToClientsAndGateway) {
  const CallCase cases[] = {
      {"answered, caller ID before the first ring",
       kDefaultLineLabel,
       {
           Frames(0, 1, "SS21555X", {"CID: *DATE*03072026*TIME*0905*LINE*02*NMBR*555*MESG*NONE*NAME*NO NAME*"},
                  {{1, "CALL: ###DATE03070905...CALLIN...LINE02...NMBR555...NAMENO NAME+++", false}}),
           Frames(1, 1, "SS221X", {"CIDINFO: *LINE*02*RING*1*TIME*09:05:01*"}),
           Frames(4, 1, "SS222X", {"CIDINFO: *LINE*02*RING*2*TIME*09:05:05*"}),
           Frames(2, 1, "SS241X", {"CIDINFO: *LINE*02*RING*0*TIME*09:05:07*"}),
           Frames(50, 1, "SS240X",
                  {"CIDINFO: *LINE*02*RING*-2*TIME*09:05:57*",
                   "END: *HTYPE*BYE*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:57*"
                   "CTYPE*IN*LINE*02*NMBR*555*NAME*NO NAME*"},
                  {{1,
                    "CALLINFO: ###BYE...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:05:57...CALLIN"
                    "...LINE02...NMBR555...NAMENO NAME+++",
                    true}}),
       }},
      {"answered, caller ID after the first ring",
       kDefaultLineLabel,
       {
           Frames(0, 1, "SS121X", {"CIDINFO: *LINE*01*RING*1*TIME*09:05:00*"}),
           // The call began with its ring: that is its date and time.
           Frames(2, 1, "SS110912345678X",
                  {"CID: *DATE*03072026*TIME*0905*LINE*01*NMBR*0912345678*MESG*NONE*NAME*NO NAME*"},
                  {{1, "CALL: ###DATE03070905...CALLIN...LINE01...NMBR0912345678...NAMENO NAME+++", false}}),
           Frames(3, 1, "SS122X", {"CIDINFO: *LINE*01*RING*2*TIME*09:05:05*"}),
           Frames(1, 1, "SS141X", {"CIDINFO: *LINE*01*RING*0*TIME*09:05:06*"}),
           Frames(65, 1, "SS140X",
                  {"CIDINFO: *LINE*01*RING*-2*TIME*09:06:11*",
                   "END: *HTYPE*BYE*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:06:11*"
                   "CTYPE*IN*LINE*01*NMBR*0912345678*NAME*NO NAME*"},
                  {{1,
                    "CALLINFO: ###BYE...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:06:11...CALLIN"
                    "...LINE01...NMBR0912345678...NAMENO NAME+++",
                    true}}),
       }},
      {"missed call",
       kDefaultLineLabel,
       {
           Frames(0, 1, "SS31777X", {"CID: *DATE*03072026*TIME*0905*LINE*03*NMBR*777*MESG*NONE*NAME*NO NAME*"},
                  {{1, "CALL: ###DATE03070905...CALLIN...LINE03...NMBR777...NAMENO NAME+++", false}}),
           Frames(1, 1, "SS321X", {"CIDINFO: *LINE*03*RING*1*TIME*09:05:01*"}),
           // The same number again while it rings is the same call.
           Frames(1, 1, "SS31777X"),
           Frames(3, 1, "SS322X", {"CIDINFO: *LINE*03*RING*2*TIME*09:05:05*"}),
           Frames(9, 1, "SS33X",
                  {"CIDINFO: *LINE*03*RING*0*TIME*09:05:14*", "CIDINFO: *LINE*03*RING*-1*TIME*09:05:14*",
                   "END: *HTYPE*CANCEL*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:14*"
                   "CTYPE*IN*LINE*03*NMBR*777*NAME*NO NAME*"},
                  {{1,
                    "CALLINFO: ###CANCEL...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:05:14...CALLIN"
                    "...LINE03...NMBR777...NAMENO NAME+++",
                    true}}),
       }},
      {"no caller ID at all, missed: told with no number when ringing stops",
       kDefaultLineLabel,
       {
           Frames(0, 1, "SS421X", {"CIDINFO: *LINE*04*RING*1*TIME*09:05:00*"}),
           Frames(4, 1, "SS422X", {"CIDINFO: *LINE*04*RING*2*TIME*09:05:04*"}),
           Frames(6, 1, "SS43X",
                  {"CID: *DATE*03072026*TIME*0905*LINE*04*NMBR*NO-NUMBER*MESG*NONE*NAME*NO NAME*",
                   "CIDINFO: *LINE*04*RING*0*TIME*09:05:10*", "CIDINFO: *LINE*04*RING*-1*TIME*09:05:10*",
                   "END: *HTYPE*CANCEL*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:10*"
                   "CTYPE*IN*LINE*04*NMBR*NO-NUMBER*NAME*NO NAME*"},
                  {{1, "CALL: ###DATE03070905...CALLIN...LINE04...NMBRNO-NUMBER...NAMENO NAME+++", false},
                   {1,
                    "CALLINFO: ###CANCEL...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:05:10...CALLIN"
                    "...LINE04...NMBRNO-NUMBER...NAMENO NAME+++",
                    true}}),
       }},
      {"no caller ID at all, answered: told with no number at the pickup",
       kDefaultLineLabel,
       {
           Frames(0, 2, "SS221X", {"CIDINFO: *LINE*06*RING*1*TIME*09:05:00*"}),
           Frames(3, 2, "SS241X",
                  {"CID: *DATE*03072026*TIME*0905*LINE*06*NMBR*NO-NUMBER*MESG*NONE*NAME*NO NAME*",
                   "CIDINFO: *LINE*06*RING*0*TIME*09:05:03*"},
                  {{1, "CALL: ###DATE03070905...CALLIN...LINE06...NMBRNO-NUMBER...NAMENO NAME+++", false}}),
           Frames(20, 2, "SS240X",
                  {"CIDINFO: *LINE*06*RING*-2*TIME*09:05:23*",
                   "END: *HTYPE*BYE*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:23*"
                   "CTYPE*IN*LINE*06*NMBR*NO-NUMBER*NAME*NO NAME*"},
                  {{1,
                    "CALLINFO: ###BYE...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:05:23...CALLIN"
                    "...LINE06...NMBRNO-NUMBER...NAMENO NAME+++",
                    true}}),
       }},
      {"hung up without a pickup ever heard, then its ringing stops",
       kDefaultLineLabel,
       {
           Frames(0, 1, "SS11555X", {"CID: *DATE*03072026*TIME*0905*LINE*01*NMBR*555*MESG*NONE*NAME*NO NAME*"},
                  {{1, "CALL: ###DATE03070905...CALLIN...LINE01...NMBR555...NAMENO NAME+++", false}}),
           Frames(1, 1, "SS121X", {"CIDINFO: *LINE*01*RING*1*TIME*09:05:01*"}),
           Frames(2, 1, "SS140X",
                  {"CIDINFO: *LINE*01*RING*-1*TIME*09:05:03*",
                   "END: *HTYPE*CANCEL*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:03*"
                   "CTYPE*IN*LINE*01*NMBR*555*NAME*NO NAME*"},
                  {{1,
                    "CALLINFO: ###CANCEL...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:05:03...CALLIN"
                    "...LINE01...NMBR555...NAMENO NAME+++",
                    true}}),
           Frames(1, 1, "SS13X", {"CIDINFO: *LINE*01*RING*0*TIME*09:05:04*"}),
       }},
      {"outgoing with digits: OUT when the dial window closes",
       kDefaultLineLabel,
       {
           Frames(0, 1, "SS141X"),
           Frames(1, 1, "SS155X"),
           Frames(1, 1, "SS155X"),
           Frames(1, 1, "SS151X"),
           // The window closes 6.5 s after the last dial digit (09:05:09.5).
           Wait(6, {}, {}),
           Wait(1, {"OUT: *DATE*03072026*TIME*0905*LINE*01*NMBR*551*MESG*NONE*NAME*NO NAME*"},
                {{1, "CALL: ###DATE03070905...CALLOUT...LINE01...NMBR551...NAMENO NAME+++", false}}),
           Frames(23, 1, "SS140X",
                  {"CIDINFO: *LINE*01*RING*-2*TIME*09:05:33*",
                   "END: *HTYPE*BYE*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:33*"
                   "CTYPE*OUT*LINE*01*NMBR*551*NAME*NO NAME*"},
                  {{1,
                    "CALLINFO: ###BYE...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:05:33...CALLOUT"
                    "...LINE01...NMBR551...NAMENO NAME+++",
                    true}}),
       }},
      {"outgoing with digits, then touch tones after the window",
       kDefaultLineLabel,
       {
           Frames(0, 2, "SS141X"),
           Frames(1, 2, "SS158XSS150X"),
           Wait(10, {"OUT: *DATE*03072026*TIME*0905*LINE*05*NMBR*80*MESG*NONE*NAME*NO NAME*"},
                {{1, "CALL: ###DATE03070905...CALLOUT...LINE05...NMBR80...NAMENO NAME+++", false}}),
           Frames(2, 2, "SS159XSS151X"),
           Frames(30, 2, "SS140X",
                  {"CIDINFO: *LINE*05*RING*-2*TIME*09:05:43*",
                   "END: *HTYPE*BYE*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:43*"
                   "CTYPE*OUT*LINE*05*NMBR*80*NAME*NO NAME*"},
                  {{1,
                    "CALLINFO: ###BYE...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:05:43...CALLOUT"
                    "...LINE05...NMBR80...NAMENO NAME+++",
                    true}}),
       }},
      {"outgoing: a touch tone before any Tick still finds the window closed",
       kDefaultLineLabel,
       {
           Frames(0, 1, "SS241X"),
           Frames(1, 1, "SS252X"),
           Frames(10, 1, "SS25#X", {"OUT: *DATE*03072026*TIME*0905*LINE*02*NMBR*2*MESG*NONE*NAME*NO NAME*"},
                  {{1, "CALL: ###DATE03070905...CALLOUT...LINE02...NMBR2...NAMENO NAME+++", false}}),
           Frames(5, 1, "SS240X",
                  {"CIDINFO: *LINE*02*RING*-2*TIME*09:05:16*",
                   "END: *HTYPE*BYE*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:16*"
                   "CTYPE*OUT*LINE*02*NMBR*2*NAME*NO NAME*"},
                  {{1,
                    "CALLINFO: ###BYE...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:05:16...CALLOUT"
                    "...LINE02...NMBR2...NAMENO NAME+++",
                    true}}),
       }},
      {"outgoing hung up inside the dial window: OUT at the hang-up",
       kDefaultLineLabel,
       {
           Frames(0, 1, "SS341X"),
           Frames(2, 1, "SS351XSS352X"),
           Frames(3, 1, "SS340X",
                  {"OUT: *DATE*03072026*TIME*0905*LINE*03*NMBR*12*MESG*NONE*NAME*NO NAME*",
                   "CIDINFO: *LINE*03*RING*-2*TIME*09:05:05*",
                   "END: *HTYPE*BYE*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:05*"
                   "CTYPE*OUT*LINE*03*NMBR*12*NAME*NO NAME*"},
                  {{1, "CALL: ###DATE03070905...CALLOUT...LINE03...NMBR12...NAMENO NAME+++", false},
                   {1,
                    "CALLINFO: ###BYE...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:05:05...CALLOUT"
                    "...LINE03...NMBR12...NAMENO NAME+++",
                    true}}),
       }},
      {"outgoing without digits is no call",
       kDefaultLineLabel,
       {
           Frames(0, 1, "SS141X"),
           Wait(30),
           Frames(0, 1, "SS140X"),
       }},
      {"two devices, labelled by serial and device line",
       "%S-%N",
       {
           Frames(0, 1, "SS11111X", {"CID: *DATE*03072026*TIME*0905*LINE*A100-1*NMBR*111*MESG*NONE*NAME*NO NAME*"},
                  {{1, "CALL: ###DATE03070905...CALLIN...LINEA100-1...NMBR111...NAMENO NAME+++", false}}),
           Frames(1, 2, "SS21222X", {"CID: *DATE*03072026*TIME*0905*LINE*B200-2*NMBR*222*MESG*NONE*NAME*NO NAME*"},
                  {{2, "CALL: ###DATE03070905...CALLIN...LINEB200-2...NMBR222...NAMENO NAME+++", false}}),
           Frames(1, 1, "SS121X", {"CIDINFO: *LINE*A100-1*RING*1*TIME*09:05:02*"}),
           Frames(0, 2, "SS221X", {"CIDINFO: *LINE*B200-2*RING*1*TIME*09:05:02*"}),
           Frames(3, 2, "SS23X",
                  {"CIDINFO: *LINE*B200-2*RING*0*TIME*09:05:05*", "CIDINFO: *LINE*B200-2*RING*-1*TIME*09:05:05*",
                   "END: *HTYPE*CANCEL*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:01*ECALL*03/07/2026 09:05:05*"
                   "CTYPE*IN*LINE*B200-2*NMBR*222*NAME*NO NAME*"},
                  {{2,
                    "CALLINFO: ###CANCEL...DATE03070905...SCALL03/07/2026 09:05:01...ECALL03/07/2026 09:05:05...CALLIN"
                    "...LINEB200-2...NMBR222...NAMENO NAME+++",
                    true}}),
           Frames(1, 1, "SS141X", {"CIDINFO: *LINE*A100-1*RING*0*TIME*09:05:06*"}),
           Frames(10, 1, "SS140X",
                  {"CIDINFO: *LINE*A100-1*RING*-2*TIME*09:05:16*",
                   "END: *HTYPE*BYE*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:16*"
                   "CTYPE*IN*LINE*A100-1*NMBR*111*NAME*NO NAME*"},
                  {{1,
                    "CALLINFO: ###BYE...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:05:16...CALLIN"
                    "...LINEA100-1...NMBR111...NAMENO NAME+++",
                    true}}),
       }},
      {"a swap: the call in progress ends under its label, the next call takes the new one",
       kDefaultLineLabel,
       {
           Frames(0, 2, "SS11333X", {"CID: *DATE*03072026*TIME*0905*LINE*05*NMBR*333*MESG*NONE*NAME*NO NAME*"},
                  {{1, "CALL: ###DATE03070905...CALLIN...LINE05...NMBR333...NAMENO NAME+++", false}}),
           Frames(1, 2, "SS141X"),
           // B200 becomes device 1 with lines 1-2; A100 device 2 with 3-6:
           // the talking call moves to line 1, and line 5 is A100's line 3.
           Swap(1),
           Frames(2, 1, "SS121X", {"CIDINFO: *LINE*03*RING*1*TIME*09:05:04*"}),
           Frames(8, 2, "SS140X",
                  {"CIDINFO: *LINE*05*RING*-2*TIME*09:05:12*",
                   "END: *HTYPE*BYE*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:12*"
                   "CTYPE*IN*LINE*05*NMBR*333*NAME*NO NAME*"},
                  {{1,
                    "CALLINFO: ###BYE...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:05:12...CALLIN"
                    "...LINE05...NMBR333...NAMENO NAME+++",
                    true}}),
           Frames(1, 2, "SS11444X", {"CID: *DATE*03072026*TIME*0905*LINE*01*NMBR*444*MESG*NONE*NAME*NO NAME*"},
                  {{2, "CALL: ###DATE03070905...CALLIN...LINE01...NMBR444...NAMENO NAME+++", false}}),
           Frames(2, 2, "SS141X"),
           Frames(2, 1, "SS13X",
                  {"CID: *DATE*03072026*TIME*0905*LINE*03*NMBR*NO-NUMBER*MESG*NONE*NAME*NO NAME*",
                   "CIDINFO: *LINE*03*RING*0*TIME*09:05:17*", "CIDINFO: *LINE*03*RING*-1*TIME*09:05:17*",
                   "END: *HTYPE*CANCEL*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:04*ECALL*03/07/2026 09:05:17*"
                   "CTYPE*IN*LINE*03*NMBR*NO-NUMBER*NAME*NO NAME*"},
                  {{3, "CALL: ###DATE03070905...CALLIN...LINE03...NMBRNO-NUMBER...NAMENO NAME+++", false},
                   {3,
                    "CALLINFO: ###CANCEL...DATE03070905...SCALL03/07/2026 09:05:04...ECALL03/07/2026 09:05:17...CALLIN"
                    "...LINE03...NMBRNO-NUMBER...NAMENO NAME+++",
                    true}}),
           Frames(3, 2, "SS140X",
                  {"CIDINFO: *LINE*01*RING*-2*TIME*09:05:20*",
                   "END: *HTYPE*BYE*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:13*ECALL*03/07/2026 09:05:20*"
                   "CTYPE*IN*LINE*01*NMBR*444*NAME*NO NAME*"},
                  {{2,
                    "CALLINFO: ###BYE...DATE03070905...SCALL03/07/2026 09:05:13...ECALL03/07/2026 09:05:20...CALLIN"
                    "...LINE01...NMBR444...NAMENO NAME+++",
                    true}}),
       }},
      {"a device lost mid-call: its talking, ringing and caller-ID-only calls all end",
       kDefaultLineLabel,
       {
           Frames(0, 1, "SS11555XSS141X", {"CID: *DATE*03072026*TIME*0905*LINE*01*NMBR*555*MESG*NONE*NAME*NO NAME*"},
                  {{1, "CALL: ###DATE03070905...CALLIN...LINE01...NMBR555...NAMENO NAME+++", false}}),
           Frames(1, 1, "SS221X", {"CIDINFO: *LINE*02*RING*1*TIME*09:05:01*"}),
           Frames(1, 1, "SS31777X", {"CID: *DATE*03072026*TIME*0905*LINE*03*NMBR*777*MESG*NONE*NAME*NO NAME*"},
                  {{2, "CALL: ###DATE03070905...CALLIN...LINE03...NMBR777...NAMENO NAME+++", false}}),
           // A call on the other device goes on.
           Frames(0, 2, "SS11999X", {"CID: *DATE*03072026*TIME*0905*LINE*05*NMBR*999*MESG*NONE*NAME*NO NAME*"},
                  {{3, "CALL: ###DATE03070905...CALLIN...LINE05...NMBR999...NAMENO NAME+++", false}}),
           Lose(3, 1,
                {"CIDINFO: *LINE*01*RING*-2*TIME*09:05:05*",
                 "END: *HTYPE*BYE*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:05*"
                 "CTYPE*IN*LINE*01*NMBR*555*NAME*NO NAME*",
                 "CID: *DATE*03072026*TIME*0905*LINE*02*NMBR*NO-NUMBER*MESG*NONE*NAME*NO NAME*",
                 "CIDINFO: *LINE*02*RING*0*TIME*09:05:05*", "CIDINFO: *LINE*02*RING*-1*TIME*09:05:05*",
                 "END: *HTYPE*CANCEL*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:01*ECALL*03/07/2026 09:05:05*"
                 "CTYPE*IN*LINE*02*NMBR*NO-NUMBER*NAME*NO NAME*"},
                {{1,
                  "CALLINFO: ###BYE...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:05:05...CALLIN"
                  "...LINE01...NMBR555...NAMENO NAME+++",
                  true},
                 {4, "CALL: ###DATE03070905...CALLIN...LINE02...NMBRNO-NUMBER...NAMENO NAME+++", false},
                 {4,
                  "CALLINFO: ###CANCEL...DATE03070905...SCALL03/07/2026 09:05:01...ECALL03/07/2026 09:05:05...CALLIN"
                  "...LINE02...NMBRNO-NUMBER...NAMENO NAME+++",
                  true}}),
           // The tables drop a caller ID that no ring followed without an
           // event; the next look, within a second, finds it gone.
           Wait(1,
                {"CIDINFO: *LINE*03*RING*-1*TIME*09:05:06*",
                 "END: *HTYPE*CANCEL*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:02*ECALL*03/07/2026 09:05:06*"
                 "CTYPE*IN*LINE*03*NMBR*777*NAME*NO NAME*"},
                {{2,
                  "CALLINFO: ###CANCEL...DATE03070905...SCALL03/07/2026 09:05:02...ECALL03/07/2026 09:05:06...CALLIN"
                  "...LINE03...NMBR777...NAMENO NAME+++",
                  true}}),
           Frames(1, 2, "SS11999X"),
           Frames(0, 2, "SS13X"),
           Wait(2,
                {"CIDINFO: *LINE*05*RING*-1*TIME*09:05:08*",
                 "END: *HTYPE*CANCEL*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:02*ECALL*03/07/2026 09:05:08*"
                 "CTYPE*IN*LINE*05*NMBR*999*NAME*NO NAME*"},
                {{3,
                  "CALLINFO: ###CANCEL...DATE03070905...SCALL03/07/2026 09:05:02...ECALL03/07/2026 09:05:08...CALLIN"
                  "...LINE05...NMBR999...NAMENO NAME+++",
                  true}}),
       }},
      {"a new caller ID where the tables dropped one: the old call ends first",
       kDefaultLineLabel,
       {
           Frames(0, 1, "SS41555X", {"CID: *DATE*03072026*TIME*0905*LINE*04*NMBR*555*MESG*NONE*NAME*NO NAME*"},
                  {{1, "CALL: ###DATE03070905...CALLIN...LINE04...NMBR555...NAMENO NAME+++", false}}),
           Frames(0.2, 1, "SS43XSS41666X",
                  {"CIDINFO: *LINE*04*RING*-1*TIME*09:05:00*",
                   "END: *HTYPE*CANCEL*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:00*"
                   "CTYPE*IN*LINE*04*NMBR*555*NAME*NO NAME*",
                   "CID: *DATE*03072026*TIME*0905*LINE*04*NMBR*666*MESG*NONE*NAME*NO NAME*"},
                  {{1,
                    "CALLINFO: ###CANCEL...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:05:00...CALLIN"
                    "...LINE04...NMBR555...NAMENO NAME+++",
                    true},
                   {2, "CALL: ###DATE03070905...CALLIN...LINE04...NMBR666...NAMENO NAME+++", false}}),
           Frames(1, 1, "SS421X", {"CIDINFO: *LINE*04*RING*1*TIME*09:05:01*"}),
           Frames(1, 1, "SS43X",
                  {"CIDINFO: *LINE*04*RING*0*TIME*09:05:02*", "CIDINFO: *LINE*04*RING*-1*TIME*09:05:02*",
                   "END: *HTYPE*CANCEL*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:02*"
                   "CTYPE*IN*LINE*04*NMBR*666*NAME*NO NAME*"},
                  {{2,
                    "CALLINFO: ###CANCEL...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:05:02...CALLIN"
                    "...LINE04...NMBR666...NAMENO NAME+++",
                    true}}),
       }},
      {"a caller ID with no number and no ring, dropped by the tables",
       kDefaultLineLabel,
       {
           Frames(0, 2, "SS21X", {"CID: *DATE*03072026*TIME*0905*LINE*06*NMBR*NO-NUMBER*MESG*NONE*NAME*NO NAME*"},
                  {{1, "CALL: ###DATE03070905...CALLIN...LINE06...NMBRNO-NUMBER...NAMENO NAME+++", false}}),
           Frames(0.5, 2, "SS23X"),
           Wait(1,
                {"CIDINFO: *LINE*06*RING*-1*TIME*09:05:01*",
                 "END: *HTYPE*CANCEL*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:01*"
                 "CTYPE*IN*LINE*06*NMBR*NO-NUMBER*NAME*NO NAME*"},
                {{1,
                  "CALLINFO: ###CANCEL...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:05:01...CALLIN"
                  "...LINE06...NMBRNO-NUMBER...NAMENO NAME+++",
                  true}}),
       }},
      {"a caller ID during a call is a waiting call of its own",
       kDefaultLineLabel,
       {
           Frames(0, 1, "SS141X"),
           Frames(1, 1, "SS157X"),
           Frames(10, 1, "SS11888X",
                  {"OUT: *DATE*03072026*TIME*0905*LINE*01*NMBR*7*MESG*NONE*NAME*NO NAME*",
                   "WID: *DATE*03072026*TIME*0905*LINE*01*NMBR*888*MESG*NONE*NAME*NO NAME*"},
                  {{1, "CALL: ###DATE03070905...CALLOUT...LINE01...NMBR7...NAMENO NAME+++", false},
                   {2, "CALL: ###DATE03070905...CALLWID...LINE01...NMBR888...NAMENO NAME+++", true}}),
           Frames(49, 1, "SS140X",
                  {"CIDINFO: *LINE*01*RING*-2*TIME*09:06:00*",
                   "END: *HTYPE*BYE*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:06:00*"
                   "CTYPE*OUT*LINE*01*NMBR*7*NAME*NO NAME*"},
                  {{1,
                    "CALLINFO: ###BYE...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:06:00...CALLOUT"
                    "...LINE01...NMBR7...NAMENO NAME+++",
                    true}}),
       }},
      {"a caller ID inside the dial window is a waiting call; the outgoing call keeps its dialled number",
       kDefaultLineLabel,
       {
           Frames(0, 1, "SS141X"),
           Frames(1, 1, "SS155X"),
           Frames(1, 1, "SS152X"),
           // 2 s after the last digit: the window is open, nothing is told yet.
           Frames(2, 1, "SS11888X", {"WID: *DATE*03072026*TIME*0905*LINE*01*NMBR*888*MESG*NONE*NAME*NO NAME*"},
                  {{1, "CALL: ###DATE03070905...CALLWID...LINE01...NMBR888...NAMENO NAME+++", true}}),
           // The caller ID made the line's call incoming in the tables: a
           // digit now is a touch tone and does not hold the window open.
           Frames(1, 1, "SS153X"),
           Wait(3),
           Wait(1, {"OUT: *DATE*03072026*TIME*0905*LINE*01*NMBR*52*MESG*NONE*NAME*NO NAME*"},
                {{2, "CALL: ###DATE03070905...CALLOUT...LINE01...NMBR52...NAMENO NAME+++", false}}),
           Frames(20, 1, "SS140X",
                  {"CIDINFO: *LINE*01*RING*-2*TIME*09:05:29*",
                   "END: *HTYPE*BYE*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:29*"
                   "CTYPE*OUT*LINE*01*NMBR*52*NAME*NO NAME*"},
                  {{2,
                    "CALLINFO: ###BYE...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:05:29...CALLOUT"
                    "...LINE01...NMBR52...NAMENO NAME+++",
                    true}}),
       }},
      {"a caller ID inside the dial window, then a hang-up within it: OUT with the dialled number",
       kDefaultLineLabel,
       {
           Frames(0, 2, "SS241X"),
           Frames(1, 2, "SS259XSS251X"),
           Frames(0.5, 2, "SS21444X", {"WID: *DATE*03072026*TIME*0905*LINE*06*NMBR*444*MESG*NONE*NAME*NO NAME*"},
                  {{1, "CALL: ###DATE03070905...CALLWID...LINE06...NMBR444...NAMENO NAME+++", true}}),
           Frames(2.5, 2, "SS240X",
                  {"OUT: *DATE*03072026*TIME*0905*LINE*06*NMBR*91*MESG*NONE*NAME*NO NAME*",
                   "CIDINFO: *LINE*06*RING*-2*TIME*09:05:04*",
                   "END: *HTYPE*BYE*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:04*"
                   "CTYPE*OUT*LINE*06*NMBR*91*NAME*NO NAME*"},
                  {{2, "CALL: ###DATE03070905...CALLOUT...LINE06...NMBR91...NAMENO NAME+++", false},
                   {2,
                    "CALLINFO: ###BYE...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:05:04...CALLOUT"
                    "...LINE06...NMBR91...NAMENO NAME+++",
                    true}}),
       }},
      {"a ring count that is no number is counted by the call",
       kDefaultLineLabel,
       {
           Frames(0, 2, "SS12oneX", {"CIDINFO: *LINE*05*RING*1*TIME*09:05:00*"}),
           Frames(4, 2, "SS12twoX", {"CIDINFO: *LINE*05*RING*2*TIME*09:05:04*"}),
           Frames(4, 2, "SS13X",
                  {"CID: *DATE*03072026*TIME*0905*LINE*05*NMBR*NO-NUMBER*MESG*NONE*NAME*NO NAME*",
                   "CIDINFO: *LINE*05*RING*0*TIME*09:05:08*", "CIDINFO: *LINE*05*RING*-1*TIME*09:05:08*",
                   "END: *HTYPE*CANCEL*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:08*"
                   "CTYPE*IN*LINE*05*NMBR*NO-NUMBER*NAME*NO NAME*"},
                  {{1, "CALL: ###DATE03070905...CALLIN...LINE05...NMBRNO-NUMBER...NAMENO NAME+++", false},
                   {1,
                    "CALLINFO: ###CANCEL...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 09:05:08...CALLIN"
                    "...LINE05...NMBRNO-NUMBER...NAMENO NAME+++",
                    true}}),
       }},
  };
  for (const CallCase& c : cases) Play(c);
}

// The OUT waits for the same moment at which the interpreter stops taking
// digits as dialled: a digit 6.5 s after the last is already a touch tone.
TEST(CallTracker, DialWindowClosesWhereTheInterpreterStopsDialling) {
  Rig rig;
  ASSERT_TRUE(rig.started);
  rig.Frames(0, 1, "SS141X");
  EXPECT_FALSE(rig.tracker->NextDue().has_value());  // nothing dialled, nothing to wait for
  rig.Frames(1, 1, "SS153X");
  rig.Frames(6.4, 1, "SS154X");  // rounds to 6: still dialled
  const TimeStamp lastDial = rig.clock.now;
  ASSERT_EQ(rig.tracker->NextDue(), lastDial + std::chrono::milliseconds(6500));

  rig.clock.now = lastDial + std::chrono::milliseconds(6499);
  rig.tracker->Tick();
  EXPECT_TRUE(rig.sink.clients.empty());

  rig.clock.now = lastDial + std::chrono::milliseconds(6500);
  rig.Frames(0, 1, "SS159X");
  EXPECT_EQ(GetDialDigit(rig.m, 1), "34");
  EXPECT_EQ(GetDTMFs(rig.m, 1), "9");
  EXPECT_EQ(rig.sink.clients,
            (std::vector<std::string>{"OUT: *DATE*03072026*TIME*0905*LINE*01*NMBR*34*MESG*NONE*NAME*NO NAME*"}));
  EXPECT_FALSE(rig.tracker->NextDue().has_value());
}

// A caller ID with no ring is looked at once a second until a ring comes;
// a ringing call needs no look (its end always raises an event).
TEST(CallTracker, OnlyACallerIdWithoutRingIsWatchedByTime) {
  Rig rig;
  ASSERT_TRUE(rig.started);
  EXPECT_FALSE(rig.tracker->NextDue().has_value());
  rig.Frames(0, 1, "SS11555X");
  const TimeStamp heard = rig.clock.now;
  EXPECT_EQ(rig.tracker->NextDue(), heard + std::chrono::seconds(1));
  rig.Wait(2.5);
  EXPECT_EQ(rig.tracker->NextDue(), heard + std::chrono::seconds(3));
  EXPECT_EQ(rig.sink.clients.size(), 1u);  // the CID, nothing more: the call goes on
  rig.Frames(0, 1, "SS121X");
  EXPECT_FALSE(rig.tracker->NextDue().has_value());
  EXPECT_EQ(rig.tracker->CallsInProgress(), 1u);
}

// A restart of the devices gives fresh tables with no call in them: the
// calls the tracker still follows end before the next event is told, so
// that none takes that event for its own, whichever line it comes from.
struct RestartCase {
  const char* name;
  const char* frames;  // the first after the restart
  std::vector<std::string> clients;
  std::vector<GatewayLine> gateway;
};

TEST(CallTracker, CallsTheTablesNoLongerHoldEndBeforeTheNextEvent) {
  const std::string talkEnds =
      "END: *HTYPE*BYE*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:00*ECALL*03/07/2026 09:05:30*CTYPE*IN*LINE*01*"
      "NMBR*555*NAME*NO NAME*";
  const std::string ringEnds =
      "END: *HTYPE*CANCEL*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:01*ECALL*03/07/2026 09:05:30*CTYPE*IN*"
      "LINE*02*NMBR*NO-NUMBER*NAME*NO NAME*";
  const GatewayLine talkInfo{1,
                             "CALLINFO: ###BYE...DATE03070905...SCALL03/07/2026 09:05:00...ECALL03/07/2026 "
                             "09:05:30...CALLIN...LINE01...NMBR555...NAMENO NAME+++",
                             true};
  const GatewayLine ringCall{2, "CALL: ###DATE03070905...CALLIN...LINE02...NMBRNO-NUMBER...NAMENO NAME+++", false};
  const GatewayLine ringInfo{2,
                             "CALLINFO: ###CANCEL...DATE03070905...SCALL03/07/2026 09:05:01...ECALL03/07/2026 "
                             "09:05:30...CALLIN...LINE02...NMBRNO-NUMBER...NAMENO NAME+++",
                             true};
  const RestartCase cases[] = {
      // The talking line rings: its handset is down though a call is on.
      {"the talking line rings",
       "SS121X",
       {"CIDINFO: *LINE*01*RING*-2*TIME*09:05:30*", talkEnds,
        "CID: *DATE*03072026*TIME*0905*LINE*02*NMBR*NO-NUMBER*MESG*NONE*NAME*NO NAME*",
        "CIDINFO: *LINE*02*RING*-1*TIME*09:05:30*", ringEnds, "CIDINFO: *LINE*01*RING*1*TIME*09:05:30*"},
       {talkInfo, ringCall, ringInfo}},
      // The ringing line rings again from 1: a call's first ring.
      {"the ringing line rings",
       "SS221X",
       {"CIDINFO: *LINE*01*RING*-2*TIME*09:05:30*", talkEnds,
        "CID: *DATE*03072026*TIME*0905*LINE*02*NMBR*NO-NUMBER*MESG*NONE*NAME*NO NAME*",
        "CIDINFO: *LINE*02*RING*-1*TIME*09:05:30*", ringEnds, "CIDINFO: *LINE*02*RING*1*TIME*09:05:30*"},
       {talkInfo, ringCall, ringInfo}},
  };
  for (const RestartCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_TRUE(rig.started);
    rig.Frames(0, 1, "SS11555XSS141X");  // line 1 talks
    rig.Frames(1, 1, "SS221X");          // line 2 rings
    ASSERT_TRUE(StopDevice(rig.m));
    ASSERT_TRUE(StartDevice(rig.m));
    rig.sink.clients.clear();
    rig.sink.gateway.clear();
    rig.Frames(29, 1, c.frames);
    EXPECT_EQ(rig.sink.clients, c.clients);
    EXPECT_EQ(rig.sink.gateway, c.gateway);
    EXPECT_EQ(rig.tracker->CallsInProgress(), 1u);  // the new call
  }
}

// The tracker may come to a line whose call is already ringing: the pickup
// takes that call up as an answered incoming one, with the number the
// tables hold.
TEST(CallTracker, ACallBegunBeforeTheTrackerIsTakenUpAtThePickup) {
  Rig rig;
  ASSERT_TRUE(rig.started);
  rig.m.EventSink = nullptr;
  rig.Frames(0, 1, "SS11555XSS121X");
  rig.m.EventSink = rig.tracker.get();
  rig.Frames(2, 1, "SS141X");
  rig.Frames(10, 1, "SS140X");
  EXPECT_EQ(rig.sink.clients,
            (std::vector<std::string>{
                "CID: *DATE*03072026*TIME*0905*LINE*01*NMBR*555*MESG*NONE*NAME*NO NAME*",
                "CIDINFO: *LINE*01*RING*0*TIME*09:05:02*", "CIDINFO: *LINE*01*RING*-2*TIME*09:05:12*",
                "END: *HTYPE*BYE*DATE*03072026*TIME*0905*SCALL*03/07/2026 09:05:02*ECALL*03/07/2026 09:05:12*CTYPE*IN*"
                "LINE*01*NMBR*555*NAME*NO NAME*"}));
  EXPECT_EQ(rig.sink.gateway.size(), 2u);
}

TEST(CallTracker, EventsOfLinesTheTablesDoNotHaveAreIgnored) {
  Rig rig;
  ASSERT_TRUE(rig.started);
  for (const int32_t line : {0, -1, 7, kMaxLines + 1})
    for (const int32_t item : {kItemCallerId, kItemRing, kItemRingStopped, kItemOffHook, kItemOnHook})
      rig.tracker->OnDeviceEvent(line, item, "123");
  EXPECT_TRUE(rig.sink.clients.empty());
  EXPECT_TRUE(rig.sink.gateway.empty());
  EXPECT_EQ(rig.tracker->CallsInProgress(), 0u);
}

// A gateway's call through the model: named as the devices' calls are,
// told to clients with its end, and never sent on to the server the kit is
// a gateway of (two servers that are each other's gateway would pass it
// round for ever).
TEST(CallTracker, AGatewaysCallIsToldToClientsAndNotSentOn) {
  telo::testing::TwoDevices devices;
  calls::CallModel model(devices.m, LineLabeler(), [&devices] { return devices.WallNow(); });
  model.SetNaming([](const calls::Identity& heard) {
    calls::Identity named = heard;
    if (heard.name == "ANN") named.name = "Ann Smith";
    named.blacklisted = heard.number == "0966";
    return named;
  });
  RecordingSink sink;
  CallTracker tracker(model, sink, [&devices] { return devices.WallNow(); });
  calls::CallRecord call;
  call.id = "gateway-1";
  call.source = calls::CallSource::kGateway;
  call.label = "VOIP";
  call.number = "0966";
  call.name = "ANN";
  call.firstSign = {2026, 3, 7, 9, 4, 10};
  model.OnGatewayCall(call, calls::CallEvent::kStarted);
  model.OnGatewayCall(call, calls::CallEvent::kCallerId);
  call.ending = calls::CallEnd::kAnswered;
  call.answer = call.firstSign;
  call.end = {2026, 3, 7, 9, 5, 40};
  model.OnGatewayCall(call, calls::CallEvent::kEnded);
  EXPECT_EQ(sink.clients,
            (std::vector<std::string>{
                "CID: *DATE*03072026*TIME*0904*LINE*VOIP*NMBR*0966*MESG*NONE*NAME*Ann Smith*BLACKLISTED*YES*",
                "CIDINFO: *LINE*VOIP*RING*-2*TIME*09:05:40*",
                "END: *HTYPE*BYE*DATE*03072026*TIME*0904*SCALL*03/07/2026 09:04:10*ECALL*03/07/2026 09:05:40*CTYPE*IN*"
                "LINE*VOIP*NMBR*0966*NAME*Ann Smith*BLACKLISTED*YES*"}));
  EXPECT_TRUE(sink.gateway.empty());
}

}  // namespace
}  // namespace telo::lineserver
