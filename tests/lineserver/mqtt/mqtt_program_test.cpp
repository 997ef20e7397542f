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
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Path("dev" + std::to_string(devices.size()))); }))
        << devsim_->Output();
  }
  std::string ServerLog(size_t i = 0) const { return ReadFile(Path("lineserver" + std::to_string(i) + ".log")); }
  // A server on `device` publishing with `mqtt` (its options); waits until
  // it listens and has found the device.
  Process& StartServer(std::vector<std::string> mqtt, const std::string& device = "dev1") {
    const size_t i = servers_.size();
    std::vector<std::string> argv = {TELO_LINESERVER, "--listen", "127.0.0.1:0", "--no-relay", "--no-history",
                                     "--log", Path("lineserver" + std::to_string(i) + ".log"), "--device",
                                     Path(device)};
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
    })) << ServerLog(i) << servers_.back()->Output();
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
      {"1", {"1.1 callerid 0912345678", "1.1 ring", "1.1 offhook", "1.1 onhook"},
       {"incoming", "ring", "answered", "ended"}, "0912345678", "answered", "incoming"},
      {"2", {"1.2 callerid 0223456789", "1.2 ring", "1.2 ring", "1.2 ringstop"},
       {"incoming", "ring", "ring", "missed"}, "0223456789", "missed", "incoming"},
      {"3", {"1.3 dial 123 gap=200ms talk=200ms"},
       {"outgoing", "ended"}, "123", "outgoing", "outgoing"},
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

}  // namespace
}  // namespace telo::test
