#include "net/gateway_input.h"
#include "net/ncid_client_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace telo::lineserver {
namespace {

using calls::CallEnd;
using calls::CallEvent;

const LocalTime kNow{2026, 3, 7, 9, 5, 30};

calls::CallIds Counting() {
  return [n = 0]() mutable { return "g" + std::to_string(++n); };
}

struct LineCase {
  const char* name;
  std::vector<std::string> before;  // taken first
  std::string line;
  LocalTime now = kNow;
  // None: the line is ignored, with this problem.
  std::optional<std::string> problem;
  std::string id, type, label, number, name_;
  std::vector<CallEvent> events;
  CallEnd ending = CallEnd::kInProgress;
  LocalTime firstSign{};
  LocalTime end{};
  int32_t talk = 0;
};
std::ostream& operator<<(std::ostream& os, const LineCase& c) { return os << c.name; }
class GatewayLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(GatewayLineTest, BecomesTheCallItTellsOfOrIsIgnored) {
  const LineCase& c = GetParam();
  GatewayCalls calls("192.0.2.7", Counting());
  for (const auto& line : c.before) ASSERT_TRUE(calls.Take(line, c.now)) << line;
  std::string problem;
  const auto update = calls.Take(c.line, c.now, &problem);
  if (c.problem) {
    EXPECT_FALSE(update);
    EXPECT_EQ(problem, *c.problem);
    return;
  }
  ASSERT_TRUE(update) << problem;
  const GatewayCall& g = update->call;
  EXPECT_EQ(g.call.id, c.id);
  EXPECT_EQ(g.type, c.type);
  EXPECT_EQ(g.call.label, c.label);
  EXPECT_EQ(g.call.number, c.number);
  EXPECT_EQ(g.name, c.name_);
  EXPECT_EQ(g.gateway, "192.0.2.7");
  EXPECT_EQ(update->events, c.events);
  EXPECT_EQ(g.call.ending, c.ending);
  EXPECT_EQ(g.call.firstSign, c.firstSign);
  if (c.ending != CallEnd::kInProgress) EXPECT_EQ(g.call.end, c.end);
  EXPECT_EQ(g.call.talkSeconds, c.talk);
  EXPECT_EQ(g.call.serial, "");
}

const std::string kIn = "CALL: ###DATE03070904...CALLIN...LINEVOIP...NMBR5551234...NAMEANN+++";
const std::string kBye =
    "CALLINFO: ###BYE...DATE03070904...SCALL03/07/2026 09:04:10...ECALL03/07/2026 09:05:00...CALLIN...LINEVOIP..."
    "NMBR5551234...NAMEANN+++";
const std::vector<CallEvent> kHeard{CallEvent::kStarted, CallEvent::kCallerId};
const std::vector<CallEvent> kWhole{CallEvent::kStarted, CallEvent::kCallerId, CallEvent::kEnded};
const LocalTime k0904{2026, 3, 7, 9, 4, 0};

INSTANTIATE_TEST_SUITE_P(
    Lines, GatewayLineTest,
    ::testing::Values(
        LineCase{
            "Incoming", {}, kIn, kNow, {}, "g1", "IN", "VOIP", "5551234", "ANN", kHeard, CallEnd::kInProgress, k0904},
        LineCase{"FieldsInAnyOrderUnknownOnesSkipped",
                 {},
                 "CALL: ###NAMEANN...JJJJx...NMBR5551234...LINEVOIP...CALLIN...DATE03070904+++",
                 kNow,
                 {},
                 "g1",
                 "IN",
                 "VOIP",
                 "5551234",
                 "ANN",
                 kHeard,
                 CallEnd::kInProgress,
                 k0904},
        LineCase{"MissingFieldsAndDashesAreUnknown",
                 {},
                 "CALL: ###CALLIN...NMBR-...NAMENO NAME",
                 kNow,
                 {},
                 "g1",
                 "IN",
                 "",
                 "",
                 "",
                 kHeard,
                 CallEnd::kInProgress,
                 kNow},
        LineCase{"StarsAndControlsInDataMadeSafe",
                 {},
                 "CALL: ###DATE03070904...CALLIN...LINEV*1...NMBR55\x01"
                 "5...NAMEA*B\x1b[2J+++",
                 kNow,
                 {},
                 "g1",
                 "IN",
                 "V_1",
                 "55_5",
                 "A_B_[2J",
                 kHeard,
                 CallEnd::kInProgress,
                 k0904},
        LineCase{"BadDateIsNow",
                 {},
                 "CALL: ###DATE13400999...CALLIN...NMBR1+++",
                 kNow,
                 {},
                 "g1",
                 "IN",
                 "",
                 "1",
                 "",
                 kHeard,
                 CallEnd::kInProgress,
                 kNow},
        LineCase{"ShortDateIsNow",
                 {},
                 "CALL: ###DATE0307...CALLIN...NMBR1+++",
                 kNow,
                 {},
                 "g1",
                 "IN",
                 "",
                 "1",
                 "",
                 kHeard,
                 CallEnd::kInProgress,
                 kNow},
        LineCase{"DateOfLastYear",
                 {},
                 "CALL: ###DATE12312359...CALLIN...NMBR1+++",
                 LocalTime{2026, 1, 1, 0, 0, 5},
                 {},
                 "g1",
                 "IN",
                 "",
                 "1",
                 "",
                 kHeard,
                 CallEnd::kInProgress,
                 LocalTime{2025, 12, 31, 23, 59, 0}},
        LineCase{"Outgoing",
                 {},
                 "CALL: ###DATE03070904...CALLOUT...LINE01...NMBR911...NAME-+++",
                 kNow,
                 {},
                 "g1",
                 "OUT",
                 "01",
                 "911",
                 "",
                 {CallEvent::kStarted, CallEvent::kNumberComplete},
                 CallEnd::kInProgress,
                 k0904},
        LineCase{"WaitingIsWhole",
                 {},
                 "CALL: ###DATE03070904...CALLWID...LINE01...NMBR2...NAMEB+++",
                 kNow,
                 {},
                 "g1",
                 "WID",
                 "01",
                 "2",
                 "B",
                 kWhole,
                 CallEnd::kWaiting,
                 k0904,
                 k0904},
        LineCase{"EndOfTheCallInProgress",
                 {kIn},
                 kBye,
                 kNow,
                 {},
                 "g1",
                 "IN",
                 "VOIP",
                 "5551234",
                 "ANN",
                 {CallEvent::kEnded},
                 CallEnd::kAnswered,
                 LocalTime{2026, 3, 7, 9, 4, 10},
                 LocalTime{2026, 3, 7, 9, 5, 0},
                 50},
        LineCase{"EndOfNoCallIsWhole",
                 {"CALL: ###DATE03070904...CALLIN...LINEVOIP...NMBR999+++"},
                 "CALLINFO: ###CANCEL...DATE03070904...SCALL03/07/2026 09:04:10...ECALL03/07/2026 09:04:40...CALLIN..."
                 "LINEVOIP...NMBR5551234...NAMEANN+++",
                 kNow,
                 {},
                 "g2",
                 "IN",
                 "VOIP",
                 "5551234",
                 "ANN",
                 kWhole,
                 CallEnd::kMissed,
                 LocalTime{2026, 3, 7, 9, 4, 10},
                 LocalTime{2026, 3, 7, 9, 4, 40}},
        LineCase{"BadEndTimesAreNowAndTheCallsDate",
                 {kIn},
                 "CALLINFO: ###BYE...SCALL02/30/2026 09:04:10...ECALLsoon...CALLIN...LINEVOIP...NMBR5551234+++",
                 kNow,
                 {},
                 "g1",
                 "IN",
                 "VOIP",
                 "5551234",
                 "ANN",
                 {CallEvent::kEnded},
                 CallEnd::kAnswered,
                 k0904,
                 kNow,
                 90},
        LineCase{"NoHashes", {}, "CALL: DATE03070904...CALLIN+++", kNow, std::string("no ### before its fields")},
        LineCase{"NoType", {}, "CALL: ###DATE03070904...NMBR1+++", kNow, std::string("no CALL type")},
        LineCase{"UnknownType", {}, "CALL: ###CALLFOO...NMBR1+++", kNow, std::string("unknown CALL type")},
        LineCase{"InfoWithoutItsEnd",
                 {},
                 "CALLINFO: ###DATE03070904...CALLIN...NMBR1+++",
                 kNow,
                 std::string("no BYE or CANCEL")},
        LineCase{"NotAGatewayLine", {}, "CID: *DATE*03072026*", kNow, std::string("")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GatewayCallsTest, AGatewayThatNeverEndsItsCallsKeepsOnlyTheLatestInProgress) {
  GatewayCalls calls("g", Counting());
  // Each call pushed out is told ended, as cut, at the line that pushed it.
  std::vector<std::string> cut;
  for (size_t i = 0; i < GatewayCalls::kMaxInProgress + 5; ++i) {
    const LocalTime now{2026, 3, 7, 10, 0, static_cast<int>(i % 60)};
    const auto update = calls.Take("CALL: ###CALLIN...NMBR" + std::to_string(i) + "+++", now);
    ASSERT_TRUE(update);
    if (!update->forgotten) continue;
    EXPECT_EQ(update->forgotten->call.ending, CallEnd::kCut);
    EXPECT_EQ(update->forgotten->call.end, now);
    cut.push_back(update->forgotten->call.id + " " + update->forgotten->call.number);
  }
  EXPECT_EQ(cut, (std::vector<std::string>{"g1 0", "g2 1", "g3 2", "g4 3", "g5 4"}));
  EXPECT_EQ(calls.InProgress(), GatewayCalls::kMaxInProgress);
  // The first were forgotten: their end is a call of its own.
  const auto first = calls.Take("CALLINFO: ###CANCEL...CALLIN...NMBR0+++", kNow);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->events.size(), 3u);
  const auto last = calls.Take("CALLINFO: ###CANCEL...CALLIN...NMBR104+++", kNow);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->call.call.id, "g105");
  EXPECT_EQ(last->events, std::vector<CallEvent>{CallEvent::kEnded});
}

struct MessageCase {
  const char* name;
  std::string line;
  std::optional<std::string> sent;  // none: ignored
};
std::ostream& operator<<(std::ostream& os, const MessageCase& c) { return os << c.name; }
class MessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageTest, IsSentOnWithItsFieldPairs) {
  const auto message = ParseMessage(GetParam().line, kNow);
  if (!GetParam().sent) {
    EXPECT_FALSE(message) << message->Text();
    return;
  }
  ASSERT_TRUE(message);
  EXPECT_EQ(message->Text(), *GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MessageTest,
    ::testing::Values(
        MessageCase{"Whole", "MSG: hi ###DATE*03062026*TIME*1200*NAME*Ann*NMBR*555*LINE*01*MTYPE*OUT*",
                    "MSG: hi ***DATE*03062026*TIME*1200*NAME*Ann*NMBR*555*LINE*01*MTYPE*OUT*"},
        MessageCase{"NoPairs", "MSG: hi",
                    "MSG: hi ***DATE*03072026*TIME*0905*NAME*NO NAME*NMBR*NO-NUMBER*LINE*NO-LINE*MTYPE*-*"},
        MessageCase{"BadDateAndTimeAreNow", "MSG: hi###DATE*3/6*TIME*noon*JJJJ*x*NAME**MTYPE*SIDEWAYS*",
                    "MSG: hi ***DATE*03072026*TIME*0905*NAME*NO NAME*NMBR*NO-NUMBER*LINE*NO-LINE*MTYPE*-*"},
        MessageCase{"StarsAndControlsInTheText", "MSG: a***DATE*x \x1b[2J###NAME*B\x07*",
                    "MSG: a___DATE_x _[2J ***DATE*03072026*TIME*0905*NAME*B_*NMBR*NO-NUMBER*LINE*NO-LINE*MTYPE*-*"},
        MessageCase{"GatewayNotice", "NOT: PHONE 1: SMS from x ###DATE*03062026*TIME*1200*NAME*x*TYPE*IN*",
                    "NOT: PHONE 1: SMS from x ***DATE*03062026*TIME*1200*NAME*x*NMBR*NO-NUMBER*LINE*NO-LINE*MTYPE*IN*"},
        MessageCase{"NoText", "MSG: ###DATE*03062026*", std::nullopt}, MessageCase{"Blank", "MSG:    ", std::nullopt},
        MessageCase{"NotAMessage", "MSGX: hi", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientLinesTest, HellosAndAnswers) {
  EXPECT_EQ(ParseHello("HELLO: IDENT: client ncid 1.6")->text, "client ncid 1.6");
  EXPECT_EQ(ParseHello("HELLO: CMD: no_log")->kind, Hello::Kind::kCommand);
  EXPECT_EQ(ParseHello("HELLO: IDENT: a\x1b"
                       "b")
                ->text,
            "a_b");
  EXPECT_FALSE(ParseHello("HELLO: WHO: x"));
  EXPECT_FALSE(ParseHello("HELLO IDENT: x"));
  EXPECT_EQ(AnswerTo("REQ: YO"), "ACK: REQ YO");
  EXPECT_EQ(AnswerTo("REQ: YO  "), "ACK: REQ YO");
  EXPECT_FALSE(AnswerTo("REQ: YOYO"));
  EXPECT_FALSE(AnswerTo("REQ: INFO 555&&NAME"));
}

}  // namespace
}  // namespace telo::lineserver
