// The program as a user runs it with webhooks: the device simulator's calls
// reach a receiver on loopback, signed; mistakes stop it at the start.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "processes.h"
#include "receiver.h"
#include "webhooks/signature.h"

namespace telo::test {
namespace {

namespace fs = std::filesystem;
using webhook_test::Received;
using webhook_test::Receiver;

class WebhookProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("webhook-program-test." + std::to_string(getpid()) + "." +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(Path("secret")) << kSecret << "\n";
  }
  void TearDown() override {
    server_.reset();
    devsim_.reset();
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Log() const { return ReadFile(Path("lineserver.log")); }

  std::vector<std::string> Server(const std::vector<std::string>& extra) const {
    std::vector<std::string> argv = {TELO_LINESERVER, "--listen", "127.0.0.1:0",         "--no-relay",
                                     "--no-history",  "--log",    Path("lineserver.log")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  static constexpr const char* kSecret = "correct horse battery staple";
  fs::path dir_;
  std::unique_ptr<Process> devsim_;
  std::unique_ptr<Process> server_;
};

TEST_F(WebhookProgramTest, ACallReachesTheReceiverAsSignedEvents) {
  devsim_ = std::make_unique<Process>(
      std::vector<std::string>{TELO_DEVSIM, "-d", "lines=4,serial=PK-1,link=" + Path("dev1")}, Path("devsim.out"));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Path("dev1")); })) << devsim_->Output();
  Receiver receiver;
  Receiver pop;
  server_ = std::make_unique<Process>(
      Server({"--device", Path("dev1"), "--webhook", receiver.Url(), "--webhook-secret-file", Path("secret"),
              "--webhook-get", "http://127.0.0.1:" + std::to_string(pop.port()) + "/pop?n={number}&line={line}",
              "--webhook-events", "incoming,ring,answered,ended,missed"}),
      Path("lineserver.out"));
  ASSERT_TRUE(WaitFor([&] { return Log().find("found device 1") != std::string::npos; })) << Log();

  devsim_->Send("1.3 callerid 0912345678");
  devsim_->Send("1.3 ring");
  devsim_->Send("1.3 offhook");
  devsim_->Send("1.3 onhook");
  ASSERT_TRUE(receiver.WaitFor(4)) << Log();
  std::vector<std::string> types;
  for (const Received& r : receiver.Requests()) {
    const auto event = nlohmann::json::parse(r.body);
    types.push_back(event["event_type"]);
    EXPECT_EQ(event["number"], "0912345678");
    EXPECT_EQ(event["line"], 3);
    EXPECT_EQ(event["label"], "03");
    EXPECT_EQ(event["call"]["serial"], "PK-1");
    EXPECT_EQ(r.headers.at("x-signature"), webhooks::SignatureHeader(kSecret, r.body));
  }
  EXPECT_EQ(types, (std::vector<std::string>{"incoming", "ring", "answered", "ended"}));
  ASSERT_TRUE(pop.WaitFor(4));
  EXPECT_EQ(pop.Requests()[0].target, "/pop?n=0912345678&line=3");
  server_->Signal(SIGTERM);
  ASSERT_TRUE(server_->Wait().has_value());
  EXPECT_EQ(Log().find(kSecret), std::string::npos);
  EXPECT_EQ(server_->Output().find(kSecret), std::string::npos);
}

// Each mistake ends the program at once with 2 and says what is wrong,
// never what the secret is.
TEST_F(WebhookProgramTest, MistakesAreToldAtTheStart) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"--webhook", "ftp://h/x"}, "--webhook ftp://h/x: the scheme must be http or https"},
      {{"--webhook-get", "http://{name}.crm/"}, "not in the host"},
      {{"--webhook", "http://h/", "--webhook-events", "incoming,rang"}, "unknown event type \"rang\""},
      {{"--webhook", "http://h/", "--webhook-secret-file", Path("missing")}, "cannot read the secret file"},
      {{"--webhook-secret-file", Path("secret")}, "need a --webhook or --webhook-get"},
  };
  for (const Case& c : cases) {
    Process p(Server(c.args), Path("bad.out"));
    const std::optional<int> code = p.Wait();
    ASSERT_TRUE(code.has_value()) << c.args[0];
    EXPECT_EQ(*code, 2) << c.args[0];
    EXPECT_TRUE(p.OutputHas(c.says)) << p.Output();
  }
}

}  // namespace
}  // namespace telo::test
