// Port discovery over a fake /dev tree in a temporary folder: plain files
// stand for tty devices, links for udev's stable names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "discovery.h"
#include "temp_dir.h"

namespace telo::posix {
namespace {

namespace fs = std::filesystem;

struct TreeCase {
  const char* name;
  std::vector<std::string> devices;                        // files, relative to the root
  std::vector<std::pair<std::string, std::string>> links;  // link (relative to the root) -> target as written
  std::vector<std::string> named;                          // the owner's list (absolute as given)
  std::vector<std::string> expected;                       // relative to the root, or absolute when named
};

std::ostream& operator<<(std::ostream& os, const TreeCase& c) { return os << c.name; }

class DiscoveryTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(DiscoveryTree, ListsEachDeviceOnceInItsOrder) {
  const TreeCase& c = GetParam();
  testing::TempDir dir;
  const fs::path& root = dir.path();
  for (const std::string& device : c.devices) {
    fs::create_directories((root / device).parent_path());
    std::ofstream(root / device).put('\0');
  }
  for (const auto& [link, target] : c.links) {
    fs::create_directories((root / link).parent_path());
    fs::create_symlink(target, root / link);
  }
  std::vector<std::string> expected;
  for (const std::string& e : c.expected) expected.push_back(e.front() == '/' ? e : (root / e).string());

  SystemPortDiscovery discovery(c.named, root.string());
  EXPECT_EQ(discovery.ListSerialCommPorts(), expected);
  // There is no management service to ask: start-up takes the list above.
  EXPECT_TRUE(discovery.QueryUsbSerialNames().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DiscoveryTree,
                         ::testing::Values(TreeCase{"EmptyTree", {}, {}, {}, {}},
                                           TreeCase{"StableNamesFirstByNameThenTheRest",
                                                    {"ttyACM0", "ttyACM1", "ttyUSB0"},
                                                    {{"serial/by-id/usb-Zeta_Monitor-if00", "../../ttyUSB0"},
                                                     {"serial/by-id/usb-Alpha_Monitor-if00", "../../ttyACM1"}},
                                                    {},
                                                    {"serial/by-id/usb-Alpha_Monitor-if00",
                                                     "serial/by-id/usb-Zeta_Monitor-if00", "ttyACM0"}},
                                           TreeCase{"ALinkAndItsDeviceListedOnce",
                                                    {"ttyACM0"},
                                                    {{"serial/by-id/usb-Monitor_PK-1-if00", "../../ttyACM0"}},
                                                    {},
                                                    {"serial/by-id/usb-Monitor_PK-1-if00"}},
                                           TreeCase{"TwoLinksToOneDeviceListedOnce",
                                                    {"ttyUSB3"},
                                                    {{"serial/by-id/usb-B-port0", "../../ttyUSB3"},
                                                     {"serial/by-id/usb-A-port0", "./../../ttyUSB3"}},
                                                    {},
                                                    {"serial/by-id/usb-A-port0"}},  // the first by name
                                           TreeCase{"NumericOrderAcmBeforeUsbOtherTtysIgnored",
                                                    {"ttyACM10", "ttyUSB1", "ttyACM2", "ttyUSB0", "ttyACM1", "ttyS0",
                                                     "ttyACM", "ttyACMx", "tty1", "ttyUSB2a"},
                                                    {},
                                                    {},
                                                    {"ttyACM1", "ttyACM2", "ttyACM10", "ttyUSB0", "ttyUSB1"}},
                                           TreeCase{"LinkWhoseDeviceIsGoneSkipped",
                                                    {"ttyACM0"},
                                                    {{"serial/by-id/usb-Gone-if00", "../../ttyACM5"}},
                                                    {},
                                                    {"ttyACM0"}},
                                           TreeCase{"NamedDevicesExactlyAsGiven",
                                                    {"ttyACM0", "ttyUSB0"},
                                                    {{"serial/by-id/usb-Monitor-if00", "../../ttyACM0"}},
                                                    {"/tmp/line-b", "/dev/ttyUSB0", "/tmp/line-a"},
                                                    {"/tmp/line-b", "/dev/ttyUSB0", "/tmp/line-a"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiscoveryRoot, AMissingRootIsAnError) {
  testing::TempDir dir;
  SystemPortDiscovery discovery({}, (dir.path() / "nothing").string());
  EXPECT_THROW(discovery.ListSerialCommPorts(), Error);
}

}  // namespace
}  // namespace telo::posix
