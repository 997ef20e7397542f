#pragma once

// The line server program against the device simulator, both in a directory
// of the test's own.

#include <gtest/gtest.h>

#include "asio_boost.h"
#include <boost/asio.hpp>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "history_test_support.h"
#include "processes.h"

namespace telo::test {

class ProgramBench : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  std::string Log(const std::string& log = "lineserver.log") const { return ReadFile(Path(log)); }

  // The simulator with one four-line device, PK-1, on the link dev1.
  void StartDevice() {
    devsim_ = std::make_unique<Process>(
        std::vector<std::string>{TELO_DEVSIM, "-d", "lines=4,serial=PK-1,link=" + Path("dev1"), "--log",
                                 Path("devsim.log")},
        Path("devsim.out"));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(Path("dev1")); })) << devsim_->Output();
  }
  // The server run with `args`, logging to lineserver.log; waits until it
  // listens and has its device, and keeps its port.
  std::unique_ptr<Process> StartServer(const std::vector<std::string>& args) {
    auto server = std::make_unique<Process>(args, Path("lineserver.out"));
    std::smatch port;
    EXPECT_TRUE(WaitFor([&] {
      const std::string log = Log();
      if (!std::regex_search(log, port, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)")) ||
          log.find("found device 1") == std::string::npos)
        return false;
      port_ = static_cast<uint16_t>(std::stoi(port[1]));
      return true;
    })) << Log();
    return server;
  }

  history::test::TempDir dir_;
  std::unique_ptr<Process> devsim_;
  uint16_t port_ = 0;
  asio::io_context io_;
};

}  // namespace telo::test
