#include "live/live_json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>
#include <string>

namespace telo::live {
namespace {

calls::CallRecord AnsweredCall() {
  calls::CallRecord c;
  c.id = "6f1c0a52-2d7e-4b8a-9c3d-0e5f6a7b8c9d";
  c.serial = "A100";
  c.deviceLine = 4;
  c.line = 4;
  c.label = "04";
  c.number = "0912345678";
  // A caller's name is the phone network's: markup stays text, quotes and
  // control characters are escaped, bytes that are no UTF-8 are replaced.
  c.name = "<script>\"x\"\n\xff";
  c.rings = 2;
  c.tones = "12#";
  c.firstSign = {2027, 1, 2, 9, 15, 3};
  c.answer = {2027, 1, 2, 9, 15, 9};
  c.firstSignAt = TimeStamp(std::chrono::seconds(100));
  c.answerAt = TimeStamp(std::chrono::seconds(106));
  return c;
}

class LiveJson : public ::testing::Test {
 protected:
#ifndef _WIN32
  // Central Europe: +01:00 in winter, +02:00 in summer.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_;
#endif
};

#ifndef _WIN32
TEST_F(LiveJson, TimesCarryTheOffsetOfTheirDate) {
  EXPECT_EQ(IsoTime(LocalTime{2027, 1, 2, 9, 15, 3}), "2027-01-02T09:15:03+01:00");
  EXPECT_EQ(IsoTime(LocalTime{2027, 7, 14, 23, 59, 59}), "2027-07-14T23:59:59+02:00");
  EXPECT_TRUE(IsoTime(LocalTime{}).is_null());
}
#endif

TEST_F(LiveJson, OffsetsWestAndHalfHours) {
  EXPECT_EQ(IsoTime(LocalTime{2027, 3, 4, 5, 6, 7}, -300), "2027-03-04T05:06:07-05:00");
  EXPECT_EQ(IsoTime(LocalTime{2027, 3, 4, 5, 6, 7}, 330), "2027-03-04T05:06:07+05:30");
  EXPECT_EQ(IsoTime(LocalTime{2027, 3, 4, 5, 6, 7}, 0), "2027-03-04T05:06:07+00:00");
}

TEST_F(LiveJson, CallLineEventAndDeviceAreExactlyTheSharedFields) {
  calls::CallRecord c = AnsweredCall();
  const std::string offset = IsoTime(c.firstSign).get<std::string>().substr(19);
  const std::string call =
      R"({"id":"6f1c0a52-2d7e-4b8a-9c3d-0e5f6a7b8c9d","line":4,"label":"04","serial":"A100","device_line":4,)"
      R"("direction":"incoming","number":"0912345678","name":"<script>\"x\"\n)"
      "\xEF\xBF\xBD"
      R"(","blacklisted":false,)"
      R"("waiting":false,"rings":2,"tones":"12#","start":"2027-01-02T09:15:03)" +
      offset + R"(","answer":"2027-01-02T09:15:09)" + offset +
      R"(","end":null,"talk_seconds":0,"ending":"in_progress"})";
  EXPECT_EQ(Dump(ToJson(c)), call);

  LineStatus line;
  line.line = 4;
  line.label = "04";
  line.name = "RECEPTION";
  line.serial = "A100";
  line.deviceLine = 4;
  line.state = LineState::kOffHook;
  line.since = c.answer;
  line.call = c;
  EXPECT_EQ(Dump(ToJson(line)), R"({"line":4,"label":"04","name":"RECEPTION","serial":"A100","device_line":4,)"
                                R"("source":"device","state":"offhook","since":"2027-01-02T09:15:09)" +
                                    offset + R"(","call":)" + call + "}");
  line.gateway = true;
  line.state = LineState::kDialling;
  line.call.reset();
  EXPECT_EQ(ToJson(line)["source"], "gateway");
  EXPECT_EQ(ToJson(line)["state"], "dialling");
  EXPECT_TRUE(ToJson(line)["call"].is_null());

  c.blacklisted = true;
  const CallNews news{EventType::kRing, c, 12};
  const Json event = ToJson(news);
  EXPECT_EQ(Dump(event), R"({"event_type":"ring","call_id":"6f1c0a52-2d7e-4b8a-9c3d-0e5f6a7b8c9d","line":4,)"
                         R"("label":"04","number":"0912345678","name":"<script>\"x\"\n)"
                         "\xEF\xBF\xBD"
                         R"(","rings":2,)"
                         R"("start":"2027-01-02T09:15:03)" +
                             offset + R"(","duration":12,"blacklisted":true,"call":)" + Dump(ToJson(c)) + "}");

  DeviceStatus d{"A100", "1.02", "4-line", {1, 2, 3, 4}, "/dev/ttyACM0", false, c.firstSign};
  EXPECT_EQ(Dump(ToJson(d)), R"({"serial":"A100","firmware":"1.02","model":"4-line","lines":[1,2,3,4],)"
                             R"("port":"/dev/ttyACM0","state":"lost","since":"2027-01-02T09:15:03)" +
                                 offset + R"("})");
}

TEST_F(LiveJson, EveryEndingAndEventTypeHasItsName) {
  const std::pair<calls::CallEnd, const char*> endings[] = {{calls::CallEnd::kInProgress, "in_progress"},
                                                            {calls::CallEnd::kAnswered, "answered"},
                                                            {calls::CallEnd::kMissed, "missed"},
                                                            {calls::CallEnd::kOutgoing, "outgoing"},
                                                            {calls::CallEnd::kCut, "cut"},
                                                            {calls::CallEnd::kWaiting, "waiting"},
                                                            {calls::CallEnd::kUnknown, "unknown"}};
  for (const auto& [ending, name] : endings) EXPECT_STREQ(JsonName(ending), name);
  const std::pair<EventType, const char*> types[] = {
      {EventType::kIncoming, "incoming"}, {EventType::kRing, "ring"},   {EventType::kAnswered, "answered"},
      {EventType::kMissed, "missed"},     {EventType::kEnded, "ended"}, {EventType::kOutgoing, "outgoing"}};
  for (const auto& [type, name] : types) EXPECT_STREQ(ToString(type), name);
  const std::pair<LineState, const char*> states[] = {{LineState::kIdle, "idle"},
                                                      {LineState::kRinging, "ringing"},
                                                      {LineState::kOffHook, "offhook"},
                                                      {LineState::kDialling, "dialling"},
                                                      {LineState::kLost, "lost"}};
  for (const auto& [state, name] : states) EXPECT_STREQ(ToString(state), name);
}

}  // namespace
}  // namespace telo::live
