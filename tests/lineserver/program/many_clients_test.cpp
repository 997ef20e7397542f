// Five thousand NCID clients on the program itself: no limit is compiled in,
// so with --max-connections and --max-per-address above that many every
// client is greeted and gets each call, and one more is still served. How
// soon the last of them gets a line is the benchmark's figure
// (bench/lineserver_bench.cpp), not this test's.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>

#include "line_client.h"
#include "processes.h"
#include "program_bench.h"

namespace telo::test {
namespace {

constexpr size_t kClients = 5000;
// The test's own ends of the connections and the server's, each in its own
// process, with room for their other files.
constexpr rlim_t kFilesNeeded = kClients + 200;

class ManyClientsTest : public ProgramBench {
 protected:
  // Runs the clients' reads until `done`, or false after `limit`.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      io_.restart();
      io_.run_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  static bool Has(const LineClient& c, const std::string& prefix, size_t count = 1) {
    return static_cast<size_t>(std::count_if(c.lines().begin(), c.lines().end(),
                                             [&](const std::string& l) { return l.starts_with(prefix); })) >= count;
  }
  // True once every client has such a line; false as soon as one is closed
  // (it never will).
  bool AllHave(const std::vector<std::unique_ptr<LineClient>>& clients, const std::string& prefix, size_t count = 1) {
    const auto any = [&](auto&& test) { return std::any_of(clients.begin(), clients.end(), test); };
    RunUntil([&] {
      return any([](auto& c) { return c->closed(); }) || !any([&](auto& c) { return !Has(*c, prefix, count); });
    });
    return !any([&](auto& c) { return c->closed() || !Has(*c, prefix, count); });
  }
  // How many of `clients` lack a line starting with `prefix`, for the
  // failure's message.
  static size_t Lacking(const std::vector<std::unique_ptr<LineClient>>& clients, const std::string& prefix,
                        size_t count = 1) {
    return static_cast<size_t>(
        std::count_if(clients.begin(), clients.end(), [&](auto& c) { return !Has(*c, prefix, count) || c->closed(); }));
  }
};

TEST_F(ManyClientsTest, FiveThousandClientsAreHeldAndGetEachCallAndOneMoreIsServed) {
  // The soft limit up to the hard one; the server, our child, inherits it.
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max != RLIM_INFINITY && files.rlim_max < kFilesNeeded)
    GTEST_SKIP() << "the hard limit of open files is " << files.rlim_max << ", below the " << kFilesNeeded
                 << " the clients and the server each need";
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);

  StartDevice();
  const std::string above = std::to_string(kClients + 100);
  auto server = StartServer({TELO_LINESERVER, "--listen", "127.0.0.1:0", "--no-relay", "--http", "127.0.0.1:0",
                             "--device", Path("dev1"), "--log", Path("lineserver.log"), "--history", Path("calls.db"),
                             "--max-connections", above, "--max-per-address", above});
  ASSERT_NE(port_, 0);

  std::vector<std::unique_ptr<LineClient>> clients;
  clients.reserve(kClients);
  for (size_t i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<LineClient>(io_, port_));
    // As NCID's clients do: their hellos, whose end is their first other
    // line, so that none waits out the server's wait for them.
    clients.back()->Send("HELLO: IDENT: client test 1.0\n\n");
  }
  ASSERT_TRUE(AllHave(clients, "300 ")) << Lacking(clients, "300 ") << " clients not greeted\n"
                                        << Log().substr(0, 4000);

  devsim_->Send("1.1 callerid 0911111111");
  devsim_->Send("1.1 ring");
  ASSERT_TRUE(AllHave(clients, "CID: ")) << Lacking(clients, "CID: ") << " clients without the call\n"
                                         << Log().substr(0, 4000);
  for (const auto& c : clients) ASSERT_TRUE(Has(*c, "CID: *DATE*") && !c->closed()) << c->lines().back();
  for (const auto& c : clients) {
    const auto cid = std::find_if(c->lines().begin(), c->lines().end(), [](auto& l) { return l.starts_with("CID: "); });
    ASSERT_NE(cid->find("*NMBR*0911111111*"), std::string::npos) << *cid;
  }

  // One past them: greeted, and it and all the others get the next call.
  clients.push_back(std::make_unique<LineClient>(io_, port_));
  clients.back()->Send("HELLO: IDENT: client test 1.0\n\n");
  ASSERT_GE(clients.back()->WaitForPrefix("300 "), 0) << Log();
  devsim_->Send("1.1 ringstop");
  devsim_->Send("1.2 callerid 0922222222");
  devsim_->Send("1.2 ring");
  ASSERT_TRUE(RunUntil([&] {
    return std::all_of(clients.begin(), clients.end(), [](auto& c) {
      return std::any_of(c->lines().begin(), c->lines().end(), [](auto& l) {
        return l.starts_with("CID: ") && l.find("*NMBR*0922222222*") != std::string::npos;
      });
    });
  })) << Log();
  EXPECT_TRUE(std::none_of(clients.begin(), clients.end(), [](auto& c) { return c->closed(); }));
  EXPECT_EQ(Log().find("refused"), std::string::npos) << Log();
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << Log();
}

}  // namespace
}  // namespace telo::test
