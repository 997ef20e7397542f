// The line server publishing to a real broker, as a user runs it: the
// program against the device simulator, a broker on loopback, subscribers.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <set>

#include "broker.h"
#include "line_client.h"

namespace telo::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class MqttProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mqtt-program-test." + std::to_string(getpid()) + "." +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(Path("password")) << kBrokerPassword << "\n";
  }
  void TearDown() override {
    servers_.clear();
    devsim_.reset();
    broker_.reset();
    if (!HasFailure()) fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  void StartBroker(bool persistent = false) {
    broker_ = std::make_unique<Broker>(dir_ / "broker", persistent);
    broker_->Start();
  }
  // The simulator with `devices` ("lines=4,serial=PK-1"), linked as dev1,
  // dev2, ...
  void StartDevices(const std::vector<std::string>& devices = {"lines=4,serial=PK-1"}) {
    std::vector<std::string> argv = {TELO_DEVSIM};
    for (size_t i = 0; i < devices.size(); ++i)
      argv.insert(argv.end(), {"-d", devices[i] + ",link=" + Path("dev" + std::to_string(i + 1))});
    argv.insert(argv.end(), {"--log", Path("devsim.log")});
    devsim_ = std::make_unique<Process>(argv, Path("devsim.out"));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Path("dev" + std::to_string(devices.size()))); })) << devsim_->Output();
  }
  std::string ServerLog(size_t i = 0) const { return ReadFile(Path("lineserver" + std::to_string(i) + ".log")); }
  // A server on `device` publishing with `mqtt` (its options); waits until
  // it listens and has found the device.
  Process& StartServer(std::vector<std::string> mqtt, const std::string& device = "dev1") {
    const size_t i = servers_.size();
    std::vector<std::string> argv = {
        TELO_LINESERVER, "--listen",  "127.0.0.1:0", "--no-relay",
        "--no-history",  "--no-http", "--log",       Path("lineserver" + std::to_string(i) + ".log"),
        "--device",      Path(device)};
    argv.insert(argv.end(), mqtt.begin(), mqtt.end());
    servers_.push_back(std::make_unique<Process>(argv, Path("lineserver" + std::to_string(i) + ".out")));
    std::smatch port;
    EXPECT_TRUE(WaitFor([&] {
      const std::string log = ServerLog(i);
      if (!std::regex_search(log, port, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)")) ||
          log.find("found device 1") == std::string::npos)
        return false;
      ncidPort_ = static_cast<uint16_t>(std::stoi(port[1]));
      return true;
    })) << ServerLog(i)
        << servers_.back()->Output();
    return *servers_.back();
  }
  // The usual options: the broker with its password file, prefix "house".
  std::vector<std::string> Mqtt(const std::string& prefix = "house", const std::string& id = "house") const {
    return {"--mqtt", broker_->Url(prefix), "--mqtt-password-file", Path("password"), "--mqtt-id", id};
  }
  void Devices(std::initializer_list<const char*> commands) {
    for (const char* c : commands) devsim_->Send(c);
  }

  fs::path dir_;
  std::unique_ptr<Broker> broker_;
  std::unique_ptr<Process> devsim_;
  std::vector<std::unique_ptr<Process>> servers_;
  uint16_t ncidPort_ = 0;
  asio::io_context io_;
};

std::vector<Json> Parsed(const std::vector<Heard>& heard) {
  std::vector<Json> all;
  for (const Heard& h : heard) all.push_back(h.payload.empty() ? Json() : Json::parse(h.payload));
  return all;
}

std::vector<std::string> EventTypesOf(const Subscriber& sub, const std::string& topic) {
  std::vector<std::string> types;
  for (const Json& e : Parsed(sub.On(topic))) types.push_back(e.value("event_type", "?"));
  return types;
}

std::string StateOf(const Subscriber& sub, const std::string& topic) {
  const std::string last = sub.Last(topic);
  if (last == "(nothing)" || last.empty()) return last;
  return Json::parse(last).value("state", "?");
}

// Each kind of call gives its events in order, once each, with the call's
// id and number; the line's retained state follows it and is idle after;
// each finished call is one record on the calls topic.
TEST_F(MqttProgramTest, EachKindOfCallGivesItsEventsStatesAndRecord) {
  StartBroker();
  StartDevices();
  Subscriber sub(broker_->port(), "house/#");
  StartServer(Mqtt());
  ASSERT_TRUE(sub.WaitForPayload("house/status", "online")) << ServerLog();
  ASSERT_TRUE(WaitFor([&] { return StateOf(sub, "house/line/4/state") == "idle"; })) << ServerLog();

  struct Case {
    const char* line;
    std::vector<std::string> commands;
    std::vector<std::string> events;
    const char* number;
    const char* ending;
    const char* direction;
  };
  const Case cases[] = {
      {"1",
       {"1.1 callerid 0912345678", "1.1 ring", "1.1 offhook", "1.1 onhook"},
       {"incoming", "ring", "answered", "ended"},
       "0912345678",
       "answered",
       "incoming"},
      {"2",
       {"1.2 callerid 0223456789", "1.2 ring", "1.2 ring", "1.2 ringstop"},
       {"incoming", "ring", "ring", "missed"},
       "0223456789",
       "missed",
       "incoming"},
      {"3", {"1.3 dial 123 gap=200ms talk=200ms"}, {"outgoing", "ended"}, "123", "outgoing", "outgoing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    const std::string base = std::string("house/line/") + c.line;
    const size_t callsBefore = sub.On("house/calls").size();
    for (const std::string& command : c.commands) devsim_->Send(command);
    ASSERT_TRUE(WaitFor([&] { return sub.On("house/calls").size() > callsBefore; })) << ServerLog();
    ASSERT_TRUE(WaitFor([&] { return StateOf(sub, base + "/state") == "idle"; })) << ServerLog();
    EXPECT_EQ(EventTypesOf(sub, base + "/event"), c.events);
    const std::vector<Json> events = Parsed(sub.On(base + "/event"));
    const Json record = Json::parse(sub.On("house/calls").back().payload);
    for (const Json& e : events) {
      EXPECT_EQ(e["call_id"], record["id"]);
      EXPECT_EQ(e["line"], std::stoi(c.line));
      EXPECT_EQ(e["number"], c.number) << e.dump();
      EXPECT_FALSE(e["blacklisted"].get<bool>());
    }
    for (const Heard& h : sub.On(base + "/event")) EXPECT_EQ(h.qos, 1);
    EXPECT_EQ(record["ending"], c.ending);
    EXPECT_EQ(record["direction"], c.direction);
    EXPECT_EQ(record["number"], c.number);
    EXPECT_EQ(sub.On("house/calls").size(), callsBefore + 1);
    // The line's states: busy during the call, idle after, with the call.
    std::set<std::string> states;
    for (const Json& s : Parsed(sub.On(base + "/state"))) states.insert(s.value("state", "?"));
    EXPECT_TRUE(states.count(std::string(c.direction) == "outgoing" ? "dialling" : "ringing")) << base;
    EXPECT_TRUE(Json::parse(sub.Last(base + "/state"))["call"].is_null());
  }
  // A newcomer sees the retained states, not the events.
  Subscriber late(broker_->port(), "house/#", "late");
  ASSERT_TRUE(WaitFor([&] { return StateOf(late, "house/line/1/state") == "idle"; }));
  EXPECT_TRUE(late.On("house/line/1/event").empty());
  EXPECT_TRUE(late.On("house/calls").empty());
  const Json device = Json::parse(late.Last("house/device/PK-1"));
  EXPECT_EQ(device["state"], "present");
  EXPECT_EQ(device["lines"], Json::array({1, 2, 3, 4}));
}

// Home Assistant's discovery, field by field as its MQTT discovery schema
// has them: per line an event entity, a state sensor and a ringing binary
// sensor, on the kit device reached through the line server's device, all
// available while the server's status says online.
TEST_F(MqttProgramTest, DiscoveryFollowsHomeAssistantsSchema) {
  StartBroker();
  StartDevices();
  Subscriber sub(broker_->port(), "#");
  StartServer(Mqtt());
  const std::string dp = "homeassistant/";
  ASSERT_TRUE(WaitFor([&] { return sub.Last(dp + "binary_sensor/house/line_4_ringing/config") != "(nothing)"; }))
      << ServerLog();
  const Json kit = {{"identifiers", {"kit_pk-1"}}, {"name", "Caller ID PK-1"}, {"serial_number", "PK-1"},
                    {"model", "4-line"},           {"sw_version", "1.00"},     {"via_device", "lineserver_house"}};
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const std::string line = "house/line/" + std::to_string(n);
    const std::string id = "house_line_" + std::to_string(n);
    const std::string shown = "Line 0" + std::to_string(n);
    const Json event = Json::parse(sub.Last(dp + "event/house/line_" + std::to_string(n) + "_call/config"));
    const Json sensor = Json::parse(sub.Last(dp + "sensor/house/line_" + std::to_string(n) + "_state/config"));
    const Json ringing =
        Json::parse(sub.Last(dp + "binary_sensor/house/line_" + std::to_string(n) + "_ringing/config"));
    EXPECT_EQ(event["unique_id"], id + "_call");
    EXPECT_EQ(event["object_id"], id + "_call");
    EXPECT_EQ(event["name"], shown + " call");
    EXPECT_EQ(event["state_topic"], line + "/event");
    EXPECT_EQ(event["event_types"], Json({"incoming", "ring", "answered", "missed", "ended", "outgoing"}));
    EXPECT_EQ(sensor["unique_id"], id + "_state");
    EXPECT_EQ(sensor["object_id"], id + "_state");
    EXPECT_EQ(sensor["state_topic"], line + "/state");
    EXPECT_EQ(sensor["value_template"], "{{ value_json.state }}");
    EXPECT_EQ(sensor["json_attributes_topic"], line + "/state");
    EXPECT_EQ(sensor["device_class"], "enum");
    EXPECT_EQ(sensor["options"], Json({"idle", "ringing", "offhook", "dialling", "lost"}));
    EXPECT_EQ(ringing["unique_id"], id + "_ringing");
    EXPECT_EQ(ringing["state_topic"], line + "/state");
    EXPECT_EQ(ringing["value_template"], "{{ 'ON' if value_json.state == 'ringing' else 'OFF' }}");
    EXPECT_EQ(ringing["payload_on"], "ON");
    EXPECT_EQ(ringing["payload_off"], "OFF");
    for (const Json* c : {&event, &sensor, &ringing}) {
      EXPECT_EQ((*c)["availability_topic"], "house/status");
      EXPECT_EQ((*c)["payload_available"], "online");
      EXPECT_EQ((*c)["payload_not_available"], "offline");
      EXPECT_EQ((*c)["device"], kit);
      EXPECT_EQ((*c)["origin"]["name"], "lineserver");
    }
  }
  const Json server = Json::parse(sub.Last(dp + "binary_sensor/house/status/config"));
  EXPECT_EQ(server["unique_id"], "house_status");
  EXPECT_EQ(server["state_topic"], "house/status");
  EXPECT_EQ(server["payload_on"], "online");
  EXPECT_EQ(server["payload_off"], "offline");
  EXPECT_EQ(server["device_class"], "connectivity");
  EXPECT_EQ(server["device"]["identifiers"], Json({"lineserver_house"}));
  // The values the templates read are in the state.
  const Json state = Json::parse(sub.Last("house/line/1/state"));
  EXPECT_EQ(state["state"], "idle");

  // Home Assistant restarts: its "online" brings the configs again.
  const size_t before = sub.On(dp + "sensor/house/line_2_state/config").size();
  sub.Publish("homeassistant/status", "online");
  EXPECT_TRUE(WaitFor([&] { return sub.On(dp + "sensor/house/line_2_state/config").size() > before; }));
}

// The server restarted on a device with fewer lines: the configs and states
// of the lines that are gone are removed (empty and retained), the others
// stay.
TEST_F(MqttProgramTest, LinesThatNoLongerExistAreRemoved) {
  StartBroker();
  StartDevices({"lines=4,serial=PK-1", "lines=2,serial=PK-2"});
  Subscriber sub(broker_->port(), "#");
  Process& first = StartServer(Mqtt());
  ASSERT_TRUE(WaitFor([&] { return StateOf(sub, "house/line/4/state") == "idle"; })) << ServerLog();
  first.Signal(SIGTERM);
  ASSERT_TRUE(first.Wait().has_value());
  StartServer(Mqtt(), "dev2");
  const std::string gone = "homeassistant/sensor/house/line_3_state/config";
  EXPECT_TRUE(sub.WaitForPayload(gone, "")) << ServerLog(1);
  EXPECT_TRUE(sub.WaitForPayload("homeassistant/event/house/line_4_call/config", ""));
  EXPECT_TRUE(sub.WaitForPayload("house/line/4/state", ""));
  EXPECT_NE(sub.Last("homeassistant/sensor/house/line_2_state/config"), "");
  EXPECT_EQ(Json::parse(sub.Last("house/line/2/state"))["serial"], "PK-2");
  // A newcomer finds only the two lines.
  Subscriber late(broker_->port(), "homeassistant/sensor/#", "late");
  EXPECT_TRUE(WaitFor([&] { return late.On("homeassistant/sensor/house/line_2_state/config").size() == 1; }));
  EXPECT_TRUE(late.On(gone).empty());
}

// The broker restarts in the middle of a call: what happened meanwhile
// reaches a subscriber whose session the broker kept, in order.
TEST_F(MqttProgramTest, ABrokerRestartMidCallLosesNothing) {
  StartBroker(/*persistent=*/true);
  StartDevices();
  auto sub = std::make_unique<Subscriber>(broker_->port(), "house/#", "kept", /*clean=*/false);
  StartServer(Mqtt());
  ASSERT_TRUE(sub->WaitForPayload("house/status", "online")) << ServerLog();
  Devices({"1.1 callerid 0912345678", "1.1 ring"});
  ASSERT_TRUE(WaitFor([&] { return EventTypesOf(*sub, "house/line/1/event").size() == 2; })) << ServerLog();
  broker_->Stop();
  ASSERT_TRUE(WaitFor([&] { return ServerLog().find("mqtt: lost the connection") != std::string::npos; }))
      << ServerLog();
  Devices({"1.1 ring", "1.1 offhook", "1.1 onhook"});
  ASSERT_TRUE(WaitFor([&] { return ServerLog().find("call END:") != std::string::npos; })) << ServerLog();
  broker_->Start();
  ASSERT_TRUE(WaitFor([&] { return sub->On("house/calls").size() == 1; })) << ServerLog();
  // At least once: an event the broker took but had not acknowledged when
  // it stopped comes again, the same message; none is missing or out of
  // order.
  std::vector<std::string> distinct;
  std::set<std::string> seen;
  for (const Heard& h : sub->On("house/line/1/event"))
    if (seen.insert(h.payload).second) distinct.push_back(Json::parse(h.payload).value("event_type", "?"));
  EXPECT_EQ(distinct, (std::vector<std::string>{"incoming", "ring", "ring", "answered", "ended"}));
  EXPECT_TRUE(WaitFor([&] { return StateOf(*sub, "house/line/1/state") == "idle"; }));
  EXPECT_EQ(Json::parse(sub->On("house/calls").back().payload)["ending"], "answered");
}

// A wrong password: the log says why (not the password), the broker is
// tried again, and NCID clients get their calls as ever.
TEST_F(MqttProgramTest, AWrongPasswordDisturbsNothingElse) {
  StartBroker();
  StartDevices();
  std::ofstream(Path("password")) << "wrong-one\n";
  StartServer(Mqtt());
  ASSERT_TRUE(WaitFor([&] { return ServerLog().find("not authorised") != std::string::npos; })) << ServerLog();
  LineClient client(io_, ncidPort_);
  ASSERT_GE(client.WaitForPrefix("300 "), 0) << ServerLog();
  Devices({"1.1 callerid 0912345678", "1.1 ring"});
  EXPECT_GE(client.WaitForPrefix("CID: "), 0) << ServerLog();
  const std::string log = ServerLog();
  EXPECT_EQ(log.find("wrong-one"), std::string::npos) << log;
  EXPECT_EQ(log.find(kBrokerPassword), std::string::npos) << log;
  EXPECT_NE(log.find("trying again"), std::string::npos) << log;
}

// The password from the environment; a server killed outright leaves
// "offline" on its status through the will.
TEST_F(MqttProgramTest, TheWillSaysOfflineAfterAKill) {
  StartBroker();
  StartDevices();
  setenv("LINESERVER_MQTT_PASSWORD", kBrokerPassword, 1);
  Process& server = StartServer({"--mqtt", broker_->Url("house"), "--mqtt-id", "house"});
  unsetenv("LINESERVER_MQTT_PASSWORD");
  Subscriber sub(broker_->port(), "house/status");
  ASSERT_TRUE(sub.WaitForPayload("house/status", "online")) << ServerLog();
  server.Signal(SIGKILL);
  EXPECT_TRUE(sub.WaitForPayload("house/status", "offline")) << ServerLog();
  Subscriber later(broker_->port(), "house/status", "later");
  EXPECT_TRUE(later.WaitForPayload("house/status", "offline"));
  EXPECT_TRUE(later.On("house/status").back().retained);
}

// Two servers share a broker: each under its own default prefix, with its
// own ids in Home Assistant; a call of one is told under its prefix only.
TEST_F(MqttProgramTest, TwoServersShareOneBroker) {
  StartBroker();
  StartDevices({"lines=2,serial=PK-1", "lines=2,serial=PK-2"});
  Subscriber sub(broker_->port(), "#");
  const std::string url = "mqtt://" + std::string(kBrokerUser) + "@127.0.0.1:" + std::to_string(broker_->port());
  StartServer({"--mqtt", url, "--mqtt-password-file", Path("password"), "--mqtt-id", "alpha"}, "dev1");
  StartServer({"--mqtt", url, "--mqtt-password-file", Path("password"), "--mqtt-id", "Beta"}, "dev2");
  ASSERT_TRUE(sub.WaitForPayload("lineserver/alpha/status", "online")) << ServerLog(0);
  ASSERT_TRUE(sub.WaitForPayload("lineserver/beta/status", "online")) << ServerLog(1);
  ASSERT_TRUE(WaitFor([&] { return StateOf(sub, "lineserver/beta/line/1/state") == "idle"; })) << ServerLog(1);
  Devices({"2.1 callerid 0223456789", "2.1 ring"});
  ASSERT_TRUE(WaitFor([&] { return EventTypesOf(sub, "lineserver/beta/line/1/event").size() == 2; })) << ServerLog(1);
  EXPECT_TRUE(sub.On("lineserver/alpha/line/1/event").empty());
  EXPECT_EQ(Json::parse(sub.Last("lineserver/alpha/line/1/state"))["serial"], "PK-1");
  EXPECT_EQ(Json::parse(sub.Last("lineserver/beta/line/1/state"))["serial"], "PK-2");
  const Json a = Json::parse(sub.Last("homeassistant/event/alpha/line_1_call/config"));
  const Json b = Json::parse(sub.Last("homeassistant/event/beta/line_1_call/config"));
  EXPECT_NE(a["unique_id"], b["unique_id"]);
  EXPECT_EQ(b["state_topic"], "lineserver/beta/line/1/event");
  // Neither was pushed off the broker by the other.
  EXPECT_EQ(ServerLog(0).find("lost the connection"), std::string::npos) << ServerLog(0);
  EXPECT_EQ(ServerLog(1).find("lost the connection"), std::string::npos) << ServerLog(1);
}

}  // namespace
}  // namespace telo::test
