// The publisher's connection against a real broker.

#include "mqtt/mqtt_link.h"

#include <gtest/gtest.h>

#include <regex>

#include "broker.h"

namespace telo::test {
namespace {

namespace fs = std::filesystem;
using lineserver::mqtt::Message;
using lineserver::mqtt::MqttLink;
using lineserver::mqtt::ParseMqttUrl;
using std::chrono::milliseconds;

class LogLines final : public lineserver::EventLog {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lock(mutex_);
    text_ += std::string(line) + "\n";
  }
  std::string Text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  bool Has(const std::string& part) const { return Text().find(part) != std::string::npos; }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

class MqttLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mqtt-link-test." + std::to_string(getpid()) + "." +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    broker_ = std::make_unique<Broker>(dir_);
  }
  void TearDown() override {
    link_.reset();
    broker_.reset();
    if (!HasFailure()) fs::remove_all(dir_);
  }
  MqttLink::Settings Settings(const std::string& url) {
    MqttLink::Settings s;
    s.config = ParseMqttUrl(url, "testhost");
    s.config.password = std::string(kBrokerPassword);
    s.firstRetry = milliseconds(50);
    s.maxRetry = milliseconds(400);
    return s;
  }
  void StartLink(MqttLink::Settings s) {
    link_ = std::make_unique<MqttLink>(std::move(s), log_);
    link_->Start();
  }

  fs::path dir_;
  std::unique_ptr<Broker> broker_;
  LogLines log_;
  std::unique_ptr<MqttLink> link_;
};

// Connected: "online" retained on the status topic, each state retained,
// each message once, in the order published; a subscriber that comes later
// gets the states and the status, not the messages. A clean stop leaves
// "offline".
TEST_F(MqttLinkTest, PublishesStatesMessagesAndStatus) {
  broker_->Start();
  Subscriber early(broker_->port(), "test/kit/#");
  StartLink(Settings(broker_->Url()));
  ASSERT_TRUE(early.WaitForPayload("test/kit/status", "online")) << log_.Text();
  link_->Publish({"test/kit/line/1/state", R"({"state":"ringing"})", 1, true});
  link_->Publish({"test/kit/line/1/event", R"({"n":1})", 1, false});
  link_->Publish({"test/kit/line/1/event", R"({"n":2})", 1, false});
  link_->Publish({"test/kit/line/1/state", R"({"state":"idle"})", 1, true});
  ASSERT_TRUE(early.WaitForPayload("test/kit/line/1/state", R"({"state":"idle"})")) << log_.Text();
  const auto events = early.On("test/kit/line/1/event");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, R"({"n":1})");
  EXPECT_EQ(events[1].payload, R"({"n":2})");
  EXPECT_EQ(events[0].qos, 1);

  Subscriber late(broker_->port(), "test/kit/#", "late");
  ASSERT_TRUE(late.WaitForPayload("test/kit/line/1/state", R"({"state":"idle"})"));
  EXPECT_TRUE(late.On("test/kit/line/1/state").back().retained);
  EXPECT_TRUE(late.WaitForPayload("test/kit/status", "online"));
  EXPECT_TRUE(late.On("test/kit/line/1/event").empty());

  link_->Stop();
  EXPECT_TRUE(late.WaitForPayload("test/kit/status", "offline")) << log_.Text();
  Subscriber after(broker_->port(), "test/kit/status", "after");
  EXPECT_TRUE(after.WaitForPayload("test/kit/status", "offline"));
}

// The broker is away at the start and restarts later (losing every retained
// message): the link says why in the log, retries, and once the broker is
// back sends the states again and the messages that waited, in order.
TEST_F(MqttLinkTest, WaitsForTheBrokerAndSendsAgainAfterARestart) {
  StartLink(Settings(broker_->Url()));
  link_->Publish({"test/kit/line/2/state", "ringing", 1, true});
  link_->Publish({"test/kit/calls", "first", 1, false});
  link_->Publish({"test/kit/calls", "second", 1, false});
  ASSERT_TRUE(WaitFor([&] { return log_.Has("cannot connect to 127.0.0.1:"); })) << log_.Text();
  broker_->Start();
  Subscriber sub(broker_->port(), "test/kit/#");
  ASSERT_TRUE(sub.WaitForPayload("test/kit/line/2/state", "ringing")) << log_.Text();
  broker_->Stop();
  ASSERT_TRUE(WaitFor([&] { return log_.Has("lost the connection to 127.0.0.1:"); })) << log_.Text();
  link_->Publish({"test/kit/calls", "third", 1, false});
  const size_t restartedAt = ReadFile(broker_->Path("mosquitto.log")).size();
  broker_->Start();
  Subscriber again(broker_->port(), "test/kit/#", "again");
  ASSERT_TRUE(again.WaitForPayload("test/kit/line/2/state", "ringing")) << log_.Text();
  EXPECT_TRUE(again.WaitForPayload("test/kit/status", "online"));
  EXPECT_TRUE(link_->Connected());
  // The call that waited reached the broker after the restart (the broker's
  // log keeps both runs; "third" is 5 bytes).
  EXPECT_TRUE(WaitFor([&] {
    const std::string log = ReadFile(broker_->Path("mosquitto.log"));
    return log.find("'test/kit/calls', ... (5 bytes)", restartedAt) != std::string::npos;
  })) << ReadFile(broker_->Path("mosquitto.log"));
}

// Messages queued while the broker does not answer (stopped, its port
// open) reach a subscriber that was there before, in order and once each;
// what waited longer than the age limit is dropped, and the log says so.
TEST_F(MqttLinkTest, QueuedMessagesArriveInOrder) {
  broker_->Start();
  Subscriber sub(broker_->port(), "test/kit/#");
  broker_->Pause();
  StartLink(Settings(broker_->Url()));
  for (const char* call : {"a", "b", "c"}) link_->Publish({"test/kit/calls", call, 1, false});
  link_->Publish({"test/kit/line/1/state", "idle", 1, true});
  broker_->Resume();
  ASSERT_TRUE(sub.WaitForPayload("test/kit/calls", "c")) << log_.Text();
  std::vector<std::string> calls;
  for (const Heard& h : sub.On("test/kit/calls")) calls.push_back(h.payload);
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(sub.Last("test/kit/line/1/state"), "idle");
}

TEST_F(MqttLinkTest, DropsWhatIsTooOldAndTheOldestOfAFullQueue) {
  struct Case {
    const char* name;
    std::chrono::seconds maxAge;
    size_t limit;
    std::vector<std::string> sent;
    std::vector<std::string> heard;
    const char* logged;
  };
  const Case cases[] = {
      {"too old", std::chrono::seconds(0), 100, {"a", "b"}, {"new"}, "dropped 2 messages queued more than 0 s ago"},
      {"full", std::chrono::seconds(3600), 2, {"a", "b", "c"}, {"b", "c", "new"}, "dropped the oldest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    broker_->Start();
    Subscriber sub(broker_->port(), "test/kit/#");
    broker_->Pause();
    auto settings = Settings(broker_->Url());
    settings.maxAge = c.maxAge;
    settings.queueLimit = c.limit;
    LogLines log;
    MqttLink link(std::move(settings), log);
    link.Start();
    for (const std::string& call : c.sent) link.Publish({"test/kit/calls", call, 1, false});
    link.Publish({"test/kit/line/1/state", "idle", 1, true});
    ASSERT_TRUE(WaitFor([&] { return !c.maxAge.count() || log.Has(c.logged); })) << log.Text();
    broker_->Resume();
    ASSERT_TRUE(sub.WaitForPayload("test/kit/line/1/state", "idle")) << log.Text();
    link.Publish({"test/kit/calls", "new", 1, false});
    ASSERT_TRUE(sub.WaitForPayload("test/kit/calls", "new")) << log.Text();
    std::vector<std::string> calls;
    for (const Heard& h : sub.On("test/kit/calls")) calls.push_back(h.payload);
    EXPECT_EQ(calls, c.heard);
    EXPECT_TRUE(log.Has(c.logged)) << log.Text();
    link.Stop();
    broker_->Stop();
  }
}

// A wrong password: the broker's refusal is in the log, never the password;
// the link tries again with its backoff doubling to the limit.
TEST_F(MqttLinkTest, AWrongPasswordIsLoggedAndRetriedWithBackoff) {
  broker_->Start();
  auto settings = Settings(broker_->Url());
  settings.config.password = "not-the-password";
  StartLink(std::move(settings));
  ASSERT_TRUE(WaitFor([&] { return log_.Has("trying again in 400 ms"); })) << log_.Text();
  const std::string text = log_.Text();
  EXPECT_NE(text.find("refused"), std::string::npos) << text;
  EXPECT_EQ(text.find("not-the-password"), std::string::npos) << text;
  const std::regex delay("trying again in ([0-9]+) ms");
  std::vector<int> delays;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), delay); it != std::sregex_iterator(); ++it)
    delays.push_back(std::stoi((*it)[1]));
  ASSERT_GE(delays.size(), 4u) << text;
  EXPECT_EQ(std::vector<int>(delays.begin(), delays.begin() + 4), (std::vector<int>{50, 100, 200, 400})) << text;
  EXPECT_FALSE(link_->Connected());
}

// TLS against the broker's certificate: with its CA the link connects; with
// another CA it does not, and says so.
TEST_F(MqttLinkTest, ConnectsOverTlsWithTheRightCa) {
  broker_->Start();
  Subscriber sub(broker_->port(), "secure/#");
  const std::string url =
      "mqtts://" + std::string(kBrokerUser) + "@127.0.0.1:" + std::to_string(broker_->tlsPort()) + "/secure";
  auto settings = Settings(url);
  settings.config.caFile = broker_->Path("ca.crt");
  StartLink(std::move(settings));
  link_->Publish({"secure/line/1/state", "idle", 1, true});
  EXPECT_TRUE(sub.WaitForPayload("secure/line/1/state", "idle")) << log_.Text();
  link_.reset();

  LogLines otherLog;
  auto other = Settings(url);
  other.config.caFile = broker_->Path("other-ca.crt");
  MqttLink wrong(std::move(other), otherLog);
  wrong.Start();
  EXPECT_TRUE(WaitFor([&] { return otherLog.Has("cannot connect") || otherLog.Has("lost the connection"); }))
      << otherLog.Text();
  EXPECT_FALSE(wrong.Connected());
}

// A broker that asks for a client certificate: with the certificate and its
// key the link connects; without them the handshake fails, and the log says
// so.
TEST_F(MqttLinkTest, ConnectsWithAClientCertificate) {
  broker_->Start();
  Subscriber sub(broker_->port(), "secure/#");
  const std::string url =
      "mqtts://" + std::string(kBrokerUser) + "@127.0.0.1:" + std::to_string(broker_->certPort()) + "/secure";
  auto settings = Settings(url);
  settings.config.caFile = broker_->Path("ca.crt");
  settings.config.certFile = broker_->Path("client.crt");
  settings.config.keyFile = broker_->Path("client.key");
  StartLink(std::move(settings));
  link_->Publish({"secure/line/1/state", "idle", 1, true});
  EXPECT_TRUE(sub.WaitForPayload("secure/line/1/state", "idle")) << log_.Text();
  link_.reset();

  LogLines otherLog;
  auto without = Settings(url);
  without.config.caFile = broker_->Path("ca.crt");
  MqttLink bare(std::move(without), otherLog);
  bare.Start();
  EXPECT_TRUE(WaitFor([&] { return otherLog.Has("cannot connect") || otherLog.Has("lost the connection"); }))
      << otherLog.Text();
  EXPECT_FALSE(bare.Connected());
}

// Home Assistant's "online" makes the link send its discovery messages
// again (not the other states); a retained topic of this server that it
// has no state for any more is removed once the server says it has settled.
TEST_F(MqttLinkTest, SendsDiscoveryAgainAndRemovesWhatIsGone) {
  broker_->Start();
  Subscriber sub(broker_->port(), "#");
  sub.Publish("homeassistant/sensor/testhost/line_9_state/config", "{\"old\":1}", true);
  ASSERT_TRUE(sub.WaitForPayload("homeassistant/sensor/testhost/line_9_state/config", "{\"old\":1}"));
  StartLink(Settings(broker_->Url()));
  link_->Own({"homeassistant/+/testhost/+/config"});
  link_->Publish({"homeassistant/sensor/testhost/line_1_state/config", "{\"line\":1}", 1, true});
  link_->Publish({"test/kit/line/1/state", "idle", 1, true});
  ASSERT_TRUE(sub.WaitForPayload("test/kit/line/1/state", "idle")) << log_.Text();
  const size_t configs = sub.On("homeassistant/sensor/testhost/line_1_state/config").size();
  const size_t states = sub.On("test/kit/line/1/state").size();
  sub.Publish("homeassistant/status", "online");
  ASSERT_TRUE(WaitFor([&] { return sub.On("homeassistant/sensor/testhost/line_1_state/config").size() > configs; }));
  EXPECT_EQ(sub.On("test/kit/line/1/state").size(), states);
  // Not removed before the server has settled.
  EXPECT_EQ(sub.Last("homeassistant/sensor/testhost/line_9_state/config"), "{\"old\":1}");
  link_->Settled();
  EXPECT_TRUE(sub.WaitForPayload("homeassistant/sensor/testhost/line_9_state/config", "")) << log_.Text();
  EXPECT_EQ(sub.Last("homeassistant/sensor/testhost/line_1_state/config"), "{\"line\":1}");
  // An empty state removes the server's own topic, too.
  link_->Publish({"homeassistant/sensor/testhost/line_1_state/config", "", 1, true});
  EXPECT_TRUE(sub.WaitForPayload("homeassistant/sensor/testhost/line_1_state/config", ""));
}

}  // namespace
}  // namespace telo::test
