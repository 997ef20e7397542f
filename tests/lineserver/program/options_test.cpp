#include "program/options.h"
#include "program/serve.h"

#include "program/serve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telo::lineserver {
namespace {

using Mode = Options::Mode;
using Args = std::vector<std::string>;

// A value may follow its option or be joined to it with "="; both forms feed the same list, so the
// order given survives a mix of them.
TEST(OptionsTest, ValuesAreKeptInOrder) {
  const Options o =
      ParseOptions({"--listen", "0.0.0.0:3333", "--listen=[::1]:4000", "--allow", "10.0.0.0/8", "--device",
                    "/dev/ttyACM1", "--device", "COM7", "--gateway", "pbx.local:3333", "--line-label", "%s-%l", "--log",
                    "/var/log/ls.log", "--relay", "0.0.0.0:3335", "--relay=[::]:4335", "--allow-code-writes"},
                   false);
  EXPECT_EQ(o.mode, Mode::kRun);
  EXPECT_EQ(o.listen, (Args{"0.0.0.0:3333", "[::1]:4000"}));
  EXPECT_EQ(o.allow, (Args{"10.0.0.0/8"}));
  EXPECT_EQ(o.devices, (Args{"/dev/ttyACM1", "COM7"}));
  EXPECT_EQ(o.gateway, "pbx.local:3333");
  EXPECT_EQ(o.lineLabel, "%s-%l");
  EXPECT_EQ(o.logFile, "/var/log/ls.log");
  EXPECT_EQ(o.relay, (Args{"0.0.0.0:3335", "[::]:4335"}));
  EXPECT_TRUE(o.allowCodeWrites);
  EXPECT_FALSE(o.noRelay);
  // Parsed on its own because --no-relay is an error beside --relay or --allow-code-writes.
  EXPECT_TRUE(ParseOptions({"--no-relay"}, true).noRelay);
}

TEST(OptionsTest, NothingGivenMeansTheDefaults) {
  const Options o = ParseOptions({}, false);
  EXPECT_EQ(o.mode, Mode::kRun);
  EXPECT_TRUE(o.listen.empty() && o.allow.empty() && o.devices.empty() && o.relay.empty());
  EXPECT_FALSE(o.gateway || o.lineLabel || o.logFile || o.noRelay || o.allowCodeWrites || o.maxConnections ||
               o.maxPerAddress);
}

TEST(OptionsTest, PasswordForReading) {
  EXPECT_FALSE(ParseOptions({}, false).httpPasswordForReading);
  EXPECT_TRUE(ParseOptions({"--http-password-for-reading"}, true).httpPasswordForReading);
}

TEST(OptionsTest, Modes) {
  struct Case {
    Args args;
    bool windows;
    Mode mode;
  };
  const Case cases[] = {
      {{"--help"}, false, Mode::kHelp},
      {{"-h"}, true, Mode::kHelp},
      {{"--version"}, false, Mode::kVersion},
      {{"--console"}, true, Mode::kRun},
      {{"--install-service", "--listen", "0.0.0.0:3333"}, true, Mode::kInstallService},
      {{"--remove-service"}, true, Mode::kRemoveService},
      {{"--service", "--log", "C:\\x.log"}, true, Mode::kService},
      // Asking for help or the version never does anything else.
      {{"--install-service", "--help"}, true, Mode::kHelp},
      {{"--version", "--remove-service"}, true, Mode::kVersion},
      {{"set-password"}, false, Mode::kSetPassword},
      {{"set-password", "--history", "C:\\calls.db"}, true, Mode::kSetPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(ParseOptions(c.args, c.windows).mode, c.mode);
  }
}

TEST(OptionsTest, MistakesAreNamed) {
  struct Case {
    Args args;
    bool windows;
    std::string message;
  };
  const Case cases[] = {
      {{"--listen"}, false, "--listen needs a value"},
      {{"--gateway="}, false, "--gateway needs a value"},
      {{"--port", "3333"}, false, "unknown option: --port"},
      {{"0.0.0.0:3333"}, false, "unknown option: 0.0.0.0:3333"},
      // The Windows program's own options mean nothing on Linux.
      {{"--console"}, false, "unknown option: --console"},
      {{"--install-service"}, false, "unknown option: --install-service"},
      {{"--version=2"}, false, "unknown option: --version=2"},
      {{"--install-service", "--remove-service"},
       true,
       "--install-service and --remove-service cannot be used together"},
      {{"--relay"}, false, "--relay needs a value"},
      {{"--max-connections"}, false, "--max-connections needs a value"},
      {{"--max-per-address="}, true, "--max-per-address needs a value"},
      {{"--no-relay=yes"}, false, "unknown option: --no-relay=yes"},
      {{"--allow-code-writes=1"}, true, "unknown option: --allow-code-writes=1"},
      {{"--no-relay", "--relay", "0.0.0.0:3335"}, false, "--relay and --no-relay cannot be used together"},
      {{"--allow-code-writes", "--no-relay"}, false, "--allow-code-writes and --no-relay cannot be used together"},
      {{"set-password", "secret"}, false, "unknown option: secret"},
      {{"--http-password-for-reading=yes"}, false, "unknown option: --http-password-for-reading=yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    try {
      ParseOptions(c.args, c.windows);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(OptionsTest, ConnectionLimitsAreCheckedAndReachBothEndpoints) {
  const Config defaults = Configure(ParseOptions({}, false));
  EXPECT_EQ(defaults.server.limits.total, kDefaultMaxConnections);
  EXPECT_EQ(defaults.server.limits.perAddress, kDefaultMaxPerAddress);
  ASSERT_TRUE(defaults.relay);
  EXPECT_EQ(defaults.relay->limits.total, kDefaultMaxConnections);
  EXPECT_EQ(defaults.relay->limits.perAddress, kDefaultMaxPerAddress);

  const Config given = Configure(ParseOptions({"--max-connections", "5000", "--max-per-address=1"}, false));
  EXPECT_EQ(given.server.limits.total, 5000u);
  EXPECT_EQ(given.server.limits.perAddress, 1u);
  ASSERT_TRUE(given.relay);
  EXPECT_EQ(given.relay->limits.total, 5000u);
  EXPECT_EQ(given.relay->limits.perAddress, 1u);
  EXPECT_EQ(Configure(ParseOptions({"--max-connections", "1000000"}, true)).server.limits.total, 1000000u);

  const std::string range = ": must be a whole number from 1 to 1000000";
  const std::pair<Args, std::string> mistakes[] = {
      {{"--max-connections", "0"}, "--max-connections 0" + range},
      {{"--max-connections", "1000001"}, "--max-connections 1000001" + range},
      {{"--max-per-address", "-1"}, "--max-per-address -1" + range},
      {{"--max-per-address", "+5"}, "--max-per-address +5" + range},
      {{"--max-per-address", "12x"}, "--max-per-address 12x" + range},
      {{"--max-connections", " 10"}, "--max-connections  10" + range},
      {{"--max-connections", "99999999999999999999"}, "--max-connections 99999999999999999999" + range},
  };
  for (const auto& [args, message] : mistakes) {
    SCOPED_TRACE(testing::PrintToString(args));
    try {
      Configure(ParseOptions(args, false));
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  EXPECT_NE(Usage(false).find("--max-connections N"), std::string::npos);
  EXPECT_NE(Usage(true).find("--max-per-address N"), std::string::npos);
}

// The service manager splits the registered command line as the C runtime
// does: each option must come back exactly as it was given.
TEST(OptionsTest, ServiceCommandLineQuotesEachArgument) {
  EXPECT_EQ(ServiceCommandLine({"--install-service", "--log", "C:\\Program Files\\LS\\ls.log", "--line-label", "a\"b\\",
                                "--device", "COM3"}),
            "--service \"--log\" \"C:\\Program Files\\LS\\ls.log\" \"--line-label\" \"a\\\"b\\\\\" \"--device\" "
            "\"COM3\"");
}

// --log-max-size: kept as written by the parser, checked by Configure,
// 10 MiB when not given.
TEST(OptionsTest, LogMaxSize) {
  EXPECT_FALSE(ParseOptions({}, false).logMaxSize);
  EXPECT_EQ(ParseOptions({"--log-max-size", "2M"}, false).logMaxSize, "2M");
  EXPECT_EQ(ParseOptions({"--log-max-size=1G"}, true).logMaxSize, "1G");
  EXPECT_EQ(Configure(ParseOptions({}, false)).logMaxSize, 10u * 1024 * 1024);

  struct Case {
    std::string value;
    uint64_t bytes;
  };
  const Case good[] = {
      {"0", 0},           {"65536", 65536},     {"64K", 65536},
      {"64k", 65536},     {"10M", 10485760},    {"3m", 3u * 1024 * 1024},
      {"2G", 2ull << 30}, {"1000000", 1000000}, {"16777216G", 16777216ull << 30},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Configure(ParseOptions({"--log-max-size", c.value}, false)).logMaxSize, c.bytes);
  }
  const std::pair<std::string, std::string> bad[] = {
      {"", "--log-max-size needs a value"},
      {"ten", "--log-max-size ten: not a number of bytes"},
      {"-1", "--log-max-size -1: not a number of bytes"},
      {"10MB", "--log-max-size 10MB: unknown unit \"MB\" (K, M or G)"},
      {"10 M", "--log-max-size 10 M: unknown unit \" M\" (K, M or G)"},
      {"10", "--log-max-size 10: too small (0 for no limit, or at least 64K)"},
      {"65535", "--log-max-size 65535: too small (0 for no limit, or at least 64K)"},
      {"99999999999999999999", "--log-max-size 99999999999999999999: too large"},
      {"17179869184G", "--log-max-size 17179869184G: too large"},
  };
  for (const auto& [value, message] : bad) {
    SCOPED_TRACE(value);
    try {
      Configure(ParseOptions({"--log-max-size", value}, false));
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  EXPECT_NE(Usage(false).find("--log-max-size BYTES"), std::string::npos);
}

}  // namespace
}  // namespace telo::lineserver

namespace telo::lineserver {
namespace {

// HTTP: on loopback's two addresses by default, where --http says
// otherwise (its port 8080 when none is written), not at all with
// --no-http; the allow list is NCID's.
TEST(OptionsTest, HttpEndpoints) {
  const Config defaults = Configure(ParseOptions({}, false));
  ASSERT_TRUE(defaults.http.has_value());
  EXPECT_TRUE(defaults.http->defaultListen);
  ASSERT_EQ(defaults.http->options.listen.size(), 2u);
  EXPECT_EQ(EndpointText(defaults.http->options.listen[0]), "127.0.0.1:8080");
  EXPECT_EQ(EndpointText(defaults.http->options.listen[1]), "[::1]:8080");

  const Config given =
      Configure(ParseOptions({"--http", "0.0.0.0:80", "--http=[::]", "--allow", "192.168.5.0/24"}, false));
  ASSERT_TRUE(given.http.has_value());
  EXPECT_FALSE(given.http->defaultListen);
  ASSERT_EQ(given.http->options.listen.size(), 2u);
  EXPECT_EQ(EndpointText(given.http->options.listen[0]), "0.0.0.0:80");
  EXPECT_EQ(EndpointText(given.http->options.listen[1]), "[::]:8080");
  EXPECT_TRUE(given.http->options.allow.Allows(asio::ip::make_address("192.168.5.7")));
  EXPECT_FALSE(given.http->options.allow.Allows(asio::ip::make_address("127.0.0.1")));

  EXPECT_FALSE(Configure(ParseOptions({"--no-http"}, true)).http.has_value());
  const std::pair<Args, std::string> refused[] = {
      {{"--http", "0.0.0.0:80", "--no-http"}, "--http and --no-http cannot be used together"},
      {{"--http-host", "reception", "--no-http"}, "--http-host and --no-http cannot be used together"},
      {{"--http"}, "--http needs a value"},
      {{"--no-http=1"}, "unknown option: --no-http=1"},
  };
  for (const auto& [args, message] : refused) {
    try {
      ParseOptions(args, false);
      ADD_FAILURE() << "accepted " << testing::PrintToString(args);
    } catch (const UsageError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  try {
    Configure(ParseOptions({"--http", "nowhere:99999"}, false));
    ADD_FAILURE() << "accepted a bad --http";
  } catch (const UsageError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("--http nowhere:99999: ")) << e.what();
  }
}

// --mqtt and its options: each mistake is named, and a password never shows
// in what is said.
TEST(OptionsTest, MqttMistakesAreNamed) {
  const std::string unreadable = "/nonexistent/mqtt.pw";
  struct Case {
    Args args;
    const char* says;
  };
  const Case cases[] = {
      {{"--mqtt-ca", "ca.pem"}, "need --mqtt"},
      {{"--mqtt-id", "x"}, "need --mqtt"},
      {{"--mqtt", "http://broker"}, "--mqtt: must start with mqtt://"},
      {{"--mqtt", "mqtt://broker", "--mqtt-ca", "ca.pem"}, "for mqtts://"},
      {{"--mqtt", "mqtts://broker", "--mqtt-cert", "me.pem"}, "go together"},
      {{"--mqtt", "mqtt://broker", "--mqtt-password-file", unreadable}, unreadable.c_str()},
      {{"--mqtt", "mqtt://broker", "--mqtt-discovery", "home/+"}, "--mqtt-discovery home/+"},
      {{"--mqtt", "mqtt://broker", "--mqtt-discovery", "ha", "--no-mqtt-discovery"}, "cannot be used together"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    try {
      Configure(ParseOptions(c.args, false));
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  try {
    Configure(ParseOptions({"--mqtt", "mqtt://ha:hunter2@broker"}, false));
    ADD_FAILURE() << "a password in the URL was accepted";
  } catch (const UsageError& e) {
    EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
  }
  EXPECT_NE(Configure(ParseOptions({"--mqtt", "mqtts://u@broker:8884/p", "--mqtt-ca", "ca.pem"}, false)).mqtt, nullptr);
  EXPECT_EQ(Configure(ParseOptions({}, false)).mqtt, nullptr);
}

}  // namespace
}  // namespace telo::lineserver
