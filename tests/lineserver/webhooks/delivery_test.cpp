#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "receiver.h"
#include "receiver_hmac.h"
#include "live/live_json.h"
#include "webhooks/webhooks.h"

namespace telo::webhooks {
namespace {

using webhook_test::Lines;
using webhook_test::Received;
using webhook_test::Receiver;
using webhook_test::Reply;
using namespace std::chrono_literals;

live::CallNews Event(const std::string& type, const std::string& id, const std::string& name = "ALICE") {
  static const std::map<std::string, live::EventType> types = {
      {"incoming", live::EventType::kIncoming}, {"ring", live::EventType::kRing},
      {"answered", live::EventType::kAnswered}, {"missed", live::EventType::kMissed},
      {"ended", live::EventType::kEnded},       {"outgoing", live::EventType::kOutgoing},
  };
  live::CallNews news;
  news.type = types.at(type);
  news.call.id = id;
  news.call.line = 4;
  news.call.label = "04";
  news.call.serial = "A1B2C3";
  news.call.deviceLine = 4;
  news.call.number = "5550100";
  news.call.name = name;
  news.call.rings = 2;
  news.call.firstSign = {2027, 1, 2, 9, 15, 3};
  news.duration = 0;
  return news;
}

// The test's policy: quick retries, a long timeout (nothing here waits for
// it to pass unless it says so).
DeliveryPolicy Quick() {
  DeliveryPolicy p;
  p.timeout = 30s;
  p.attempts = 4;
  p.firstBackoff = 10ms;
  p.maxBackoff = 40ms;
  return p;
}

class DeliveryTest : public ::testing::Test {
 protected:
  std::unique_ptr<Webhooks> Start(WebhooksConfig config) {
    return std::make_unique<Webhooks>(config, [this](const std::string& line) { log_.Add(line); });
  }
  static WebhooksConfig PostTo(std::initializer_list<std::string> urls) {
    WebhooksConfig c;
    for (const auto& u : urls) c.posts.push_back(ParseWebhookUrl(u));
    c.policy = Quick();
    return c;
  }
  Lines log_;
};

TEST_F(DeliveryTest, PostsTheEventAsSignedJsonAndOnlyTheTypesAsked) {
  Receiver receiver;
  auto config = PostTo({receiver.Url("/in?k=1")});
  config.secret = "shh, 32 bytes or any other size";
  config.events = ParseEventFilter("incoming,missed");
  auto hooks = Start(config);
  const auto incoming = Event("incoming", "c1", "Zo\xc3\xab");
  hooks->OnCallEvent(incoming);
  hooks->OnCallEvent(Event("ring", "c1"));
  hooks->OnCallEvent(Event("missed", "c1"));
  ASSERT_TRUE(receiver.WaitFor(2));
  const auto got = receiver.Requests();
  ASSERT_EQ(got.size(), 2u) << "the ring was filtered out";
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/in?k=1");
  EXPECT_EQ(got[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(got[0].headers.at("host"), "127.0.0.1:" + std::to_string(receiver.port()));
  // The board's one JSON of the event, byte for byte.
  EXPECT_EQ(got[0].body, live::Dump(live::ToJson(incoming)));
  const auto body = nlohmann::json::parse(got[0].body);
  EXPECT_EQ(body["event_type"], "incoming");
  EXPECT_EQ(body["name"], "Zo\xc3\xab");
  EXPECT_EQ(body["call"]["id"], "c1");
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"blacklisted", "call", "call_id", "duration", "event_type", "label", "line",
                                            "name", "number", "rings", "start"}));
  EXPECT_EQ(nlohmann::json::parse(got[1].body)["event_type"], "missed");
  for (const Received& r : got)
    EXPECT_EQ(r.headers.at("x-signature"), webhook_test::ReceiverSignature(config.secret, r.body));
  EXPECT_EQ(log_.All().find(config.secret), std::string::npos);
}

TEST_F(DeliveryTest, NoSecretNoSignature) {
  Receiver receiver;
  auto hooks = Start(PostTo({receiver.Url()}));
  hooks->OnCallEvent(Event("ended", "c2"));
  ASSERT_TRUE(receiver.WaitFor(1));
  EXPECT_FALSE(receiver.Requests()[0].headers.contains("x-signature"));
}

TEST_F(DeliveryTest, ServerErrorsAreRetriedClientErrorsAreNot) {
  int failures = 0;
  Receiver receiver;
  // c3 fails twice with 500, then goes through; c4 is refused with 404;
  // c5 comes after, so c4's attempts are all in by then.
  receiver.SetScript([&failures](const Received& r, size_t) -> std::optional<Reply> {
    const auto type = nlohmann::json::parse(r.body)["call_id"];
    if (type == "c3" && failures++ < 2) return Reply{500, {}};
    if (type == "c4") return Reply{404, {}};
    return Reply{};
  });
  auto hooks = Start(PostTo({receiver.Url()}));
  hooks->OnCallEvent(Event("incoming", "c3"));
  hooks->OnCallEvent(Event("incoming", "c4"));
  hooks->OnCallEvent(Event("incoming", "c5"));
  ASSERT_TRUE(receiver.WaitFor(5)) << log_.All();
  std::vector<std::string> ids;
  for (const Received& r : receiver.Requests()) ids.push_back(nlohmann::json::parse(r.body)["call_id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"c3", "c3", "c3", "c4", "c5"}));
  EXPECT_TRUE(log_.Has("attempt 2: answered 500"));
  EXPECT_TRUE(log_.Has("answered 404, not sent again"));
}

TEST_F(DeliveryTest, ARefusedConnectionIsTriedAgainUntilTheTargetListens) {
  uint16_t port = 0;
  {
    Receiver probe;  // a port that was free a moment ago
    port = probe.port();
  }
  auto config = PostTo({"http://127.0.0.1:" + std::to_string(port) + "/hook"});
  config.policy.attempts = 1000;
  config.policy.maxBackoff = 20ms;
  auto hooks = Start(config);
  hooks->OnCallEvent(Event("incoming", "c6"));
  ASSERT_TRUE(log_.WaitFor("attempt 2: Connection refused")) << log_.All();
  Receiver receiver(port);
  ASSERT_TRUE(receiver.WaitFor(1)) << log_.All();
  EXPECT_EQ(nlohmann::json::parse(receiver.Requests()[0].body)["call_id"], "c6");
}

TEST_F(DeliveryTest, GivesUpAfterItsAttempts) {
  Receiver receiver;
  receiver.SetScript([](const Received&, size_t) -> std::optional<Reply> { return Reply{503, {}}; });
  auto hooks = Start(PostTo({receiver.Url()}));
  hooks->OnCallEvent(Event("incoming", "c7"));
  ASSERT_TRUE(log_.WaitFor("gave up on incoming of call c7 after 4 attempts")) << log_.All();
  EXPECT_EQ(receiver.Requests().size(), 4u);
}

TEST_F(DeliveryTest, AHangingTargetDelaysNoOtherTarget) {
  Receiver hanging;
  // Holds the first request until Release, and answers the ones after it.
  hanging.SetScript([](const Received&, size_t index) -> std::optional<Reply> {
    if (index == 0) return std::nullopt;
    return Reply{};
  });
  Receiver healthy;
  auto hooks = Start(PostTo({hanging.Url(), healthy.Url()}));
  hooks->OnCallEvent(Event("incoming", "h1"));
  // The hanging one has its first event and will not answer.
  ASSERT_TRUE(hanging.WaitFor(1));
  for (const char* id : {"h2", "h3"}) hooks->OnCallEvent(Event("incoming", id));
  ASSERT_TRUE(healthy.WaitFor(3)) << log_.All();
  // Its timeout has not passed: the healthy one did not wait for it.
  EXPECT_EQ(hanging.Requests().size(), 1u);
  EXPECT_LT(healthy.Requests()[2].at - hanging.Requests()[0].at, Quick().timeout);
  hanging.Release();
  EXPECT_TRUE(hanging.WaitFor(3)) << "the next events follow once it answers\n" << log_.All();
}

TEST_F(DeliveryTest, AStopSaysWhatWasLeftUnsent) {
  Receiver hanging;
  hanging.SetScript([](const Received&, size_t) -> std::optional<Reply> { return std::nullopt; });
  auto hooks = Start(PostTo({hanging.Url()}));
  // The target's loop takes the three in their order before it starts the
  // first: once that one is at the receiver, the other two wait.
  for (const char* type : {"incoming", "ring", "missed"}) hooks->OnCallEvent(Event(type, "u1"));
  ASSERT_TRUE(hanging.WaitFor(1));
  hooks.reset();
  EXPECT_TRUE(log_.Has("not sent at the stop: 2 events waiting")) << log_.All();
}

TEST_F(DeliveryTest, AnAttemptEndsAtItsTimeout) {
  Receiver hanging;
  hanging.SetScript([](const Received&, size_t) -> std::optional<Reply> { return std::nullopt; });
  auto config = PostTo({hanging.Url()});
  config.policy.timeout = 200ms;
  config.policy.attempts = 2;
  auto hooks = Start(config);
  hooks->OnCallEvent(Event("incoming", "t1"));
  ASSERT_TRUE(log_.WaitFor("gave up on incoming of call t1 after 2 attempts")) << log_.All();
  EXPECT_TRUE(log_.Has("attempt 1: The socket was closed due to a timeout")) << log_.All();
}

TEST_F(DeliveryTest, TheQueueKeepsTheNewestAndSaysWhatItDropped) {
  Receiver held;
  held.SetScript([](const Received&, size_t index) -> std::optional<Reply> {
    if (index == 0) return std::nullopt;  // the first waits for Release
    return Reply{};
  });
  auto config = PostTo({held.Url()});
  config.policy.queueLimit = 2;
  auto hooks = Start(config);
  hooks->OnCallEvent(Event("incoming", "q1"));
  ASSERT_TRUE(held.WaitFor(1));  // q1 is on its way: the queue is empty
  for (const char* id : {"q2", "q3", "q4", "q5"}) hooks->OnCallEvent(Event("incoming", id));
  ASSERT_TRUE(log_.WaitFor("dropped the oldest (incoming of call q3)")) << log_.All();
  EXPECT_TRUE(log_.Has("dropped the oldest (incoming of call q2)"));
  held.Release();
  ASSERT_TRUE(held.WaitFor(3)) << log_.All();
  std::vector<std::string> ids;
  for (const Received& r : held.Requests()) ids.push_back(nlohmann::json::parse(r.body)["call_id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"q1", "q4", "q5"}));
}

TEST_F(DeliveryTest, RedirectsAreFollowedWithinTheOriginOnly) {
  Receiver elsewhere;
  Receiver target;
  // Another host name for the same socket, and another port.
  const std::string otherHost = "http://localhost:" + std::to_string(target.port()) + "/stolen";
  const std::string otherPort = "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/stolen";
  target.SetScript([&](const Received& r, size_t) -> std::optional<Reply> {
    const auto id = nlohmann::json::parse(r.body)["call_id"];
    if (id == "r1" && r.target == "/hook") return Reply{307, {{"Location", "/moved"}}};
    if (id == "r2") return Reply{308, {{"Location", otherHost}}};
    if (id == "r3") return Reply{302, {{"Location", otherPort}}};
    return Reply{};
  });
  auto hooks = Start(PostTo({target.Url()}));
  for (const char* id : {"r1", "r2", "r3", "r4"}) hooks->OnCallEvent(Event("incoming", id));
  ASSERT_TRUE(target.WaitFor(5)) << log_.All();
  std::vector<std::string> seen;
  for (const Received& r : target.Requests())
    seen.push_back(std::string(nlohmann::json::parse(r.body)["call_id"]) + " " + r.target);
  EXPECT_EQ(seen, (std::vector<std::string>{"r1 /hook", "r1 /moved", "r2 /hook", "r3 /hook", "r4 /hook"}));
  EXPECT_EQ(target.Requests()[1].body, target.Requests()[0].body);
  EXPECT_EQ(target.Requests()[1].headers.at("content-type"), "application/json");
  EXPECT_TRUE(elsewhere.Requests().empty());
  EXPECT_TRUE(log_.Has("answered 308 to " + otherHost + ", another origin: not followed")) << log_.All();
  EXPECT_TRUE(log_.Has("answered 302 to " + otherPort + ", another origin: not followed")) << log_.All();
}

TEST_F(DeliveryTest, TemplatesGetAUrlWhoseValuesAreEncoded) {
  Receiver crm;
  WebhooksConfig config;
  config.gets.push_back(UrlTemplate::Parse("http://127.0.0.1:" + std::to_string(crm.port()) +
                                           "/pop?n={number}&name={name}&line={line}&id={call_id}"));
  config.events = {"incoming"};
  config.secret = "unused for a GET";
  config.policy = Quick();
  auto hooks = Start(config);
  hooks->OnCallEvent(Event("incoming", "p1", "Mallory&line=9#/../admin?x= y"));
  ASSERT_TRUE(crm.WaitFor(1));
  const Received got = crm.Requests()[0];
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.target, "/pop?n=5550100&name=Mallory%26line%3D9%23%2F..%2Fadmin%3Fx%3D%20y&line=4&id=p1");
  EXPECT_TRUE(got.body.empty());
  EXPECT_FALSE(got.headers.contains("x-signature"));
}

}  // namespace
}  // namespace telo::webhooks
