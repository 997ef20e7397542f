// The broker's URL, the topics' names and the password's sources.

#include "mqtt/mqtt_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace telo::lineserver::mqtt {
namespace {

TEST(MqttConfig, ParsesTheUrl) {
  struct Case {
    const char* url;
    const char* host;
    uint16_t port;
    bool tls;
    const char* user;
    const char* prefix;
  };
  const Case cases[] = {
      {"mqtt://broker", "broker", 1883, false, "", "lineserver/kitchen-pc"},
      {"mqtts://broker", "broker", 8883, true, "", "lineserver/kitchen-pc"},
      {"mqtt://ha@10.0.0.2:1884", "10.0.0.2", 1884, false, "ha", "lineserver/kitchen-pc"},
      {"mqtt://ha@broker/home/phones", "broker", 1883, false, "ha", "home/phones"},
      {"mqtts://[fd00::1]:8884/x", "fd00::1", 8884, true, "", "x"},
      {"mqtt://[::1]", "::1", 1883, false, "", "lineserver/kitchen-pc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const MqttConfig config = ParseMqttUrl(c.url, "Kitchen-PC");
    EXPECT_EQ(config.host, c.host);
    EXPECT_EQ(config.port, c.port);
    EXPECT_EQ(config.tls, c.tls);
    EXPECT_EQ(config.user, c.user);
    EXPECT_EQ(config.prefix, c.prefix);
    EXPECT_EQ(config.serverId, "kitchen-pc");
    EXPECT_FALSE(config.password.has_value());
  }
}

TEST(MqttConfig, RefusesBadUrls) {
  const char* bad[] = {
      "http://broker",      "mqtt://",           "mqtt://:1883",        "mqtt://broker:0", "mqtt://broker:65536",
      "mqtt://broker:",     "mqtt://broker:12a", "mqtt://u:pw@broker",  "mqtt://@broker",  "mqtt://broker/",
      "mqtt://broker/a//b", "mqtt://broker/a/#", "mqtt://broker/a/+/b", "mqtt://[::1",     "mqtt://[::1]x",
  };
  for (const char* url : bad) EXPECT_THROW(ParseMqttUrl(url, "host"), std::invalid_argument) << url;
}

// A password in the URL is refused with a pointer to where it belongs; the
// message never repeats it.
TEST(MqttConfig, APasswordInTheUrlIsRefusedWithoutRepeatingIt) {
  try {
    ParseMqttUrl("mqtt://ha:hunter2@broker", "host");
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("--mqtt-password-file"), std::string::npos) << what;
    EXPECT_EQ(what.find("hunter2"), std::string::npos) << what;
  }
}

TEST(MqttConfig, MakesNamesTopicSafe) {
  EXPECT_EQ(TopicSafeName("Kitchen PC"), "kitchen_pc");
  EXPECT_EQ(TopicSafeName("a/b+c#d"), "a_b_c_d");
  EXPECT_EQ(TopicSafeName("ok-name_2"), "ok-name_2");
  EXPECT_EQ(TopicSafeName(""), "lineserver");
  const std::string id = DefaultServerId();
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(id, TopicSafeName(id));
  EXPECT_EQ(id.find('.'), std::string::npos);
}

TEST(MqttConfig, ClientIdFollowsThePrefix) {
  EXPECT_EQ(ParseMqttUrl("mqtt://b/home/phones", "h").ClientId(), "lineserver-home-phones");
  EXPECT_NE(ParseMqttUrl("mqtt://b", "one").ClientId(), ParseMqttUrl("mqtt://b", "two").ClientId());
}

// The file's first line wins over the environment; without either, none;
// a file that cannot be read is an error that names the file.
TEST(MqttConfig, LoadsThePasswordFromAFileOrTheEnvironment) {
  const auto file = std::filesystem::temp_directory_path() / ("mqtt-pw." + std::to_string(getpid()));
  std::ofstream(file) << "from-file\r\nsecond line\n";
  setenv(kPasswordVariable, "from-env", 1);
  EXPECT_EQ(LoadPassword(file.string()), "from-file");
  EXPECT_EQ(LoadPassword(std::nullopt), "from-env");
  unsetenv(kPasswordVariable);
  EXPECT_EQ(LoadPassword(std::nullopt), std::nullopt);
  std::filesystem::remove(file);
  try {
    LoadPassword(file.string());
    FAIL() << "read a missing file";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace telo::lineserver::mqtt
