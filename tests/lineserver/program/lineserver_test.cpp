// The line server as a user runs it: the program against the device
// simulator, with NCID clients and an NCID server on loopback.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "line_client.h"
#include "ncid_server_standin.h"
#include "processes.h"

namespace telo::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

bool Has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

class LineServerTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lineserver-test." + std::to_string(getpid()) + "." +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    devsim_ = std::make_unique<Process>(
        std::vector<std::string>{TELO_DEVSIM, "-d", "lines=4,serial=PK-1,link=" + Path("dev1"), "-d",
                                 "lines=2,serial=PK-2,link=" + Path("dev2"), "--log", Path("devsim.log")},
        Path("devsim.out"));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Path("dev1")) && fs::exists(Path("dev2")); })) << devsim_->Output();
  }
  void TearDown() override {
    server_.reset();
    devsim_.reset();
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Log() const { return ReadFile(Path("lineserver.log")); }
  bool LogHas(const std::string& text) const { return Has(Log(), text); }

  // Starts the program on the two devices; waits until it listens and has
  // found both.
  void StartServer(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {TELO_LINESERVER, "--listen",   "127.0.0.1:0",
                                     "--device",      Path("dev1"), "--device",
                                     Path("dev2"),    "--log",      Path("lineserver.log")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server_ = std::make_unique<Process>(argv, Path("lineserver.out"));
    ASSERT_TRUE(WaitFor([&] {
      const std::string log = Log();
      std::smatch match;
      if (!std::regex_search(log, match, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)")) ||
          !Has(log, "found device 2"))
        return false;
      port_ = static_cast<uint16_t>(std::stoi(match[1]));
      return true;
    })) << Log()
        << server_->Output();
  }

  fs::path dir_;
  std::unique_ptr<Process> devsim_;
  std::unique_ptr<Process> server_;
  uint16_t port_ = 0;
  asio::io_context io_;
};

// Both clients get the greeting and every line of a call; one that comes
// in mid-call gets the rest of it. Lines of device 2 carry its own labels.
TEST_F(LineServerTest, EveryClientGetsTheCalls) {
  StartServer();
  LineClient first(io_, port_), second(io_, port_);
  for (LineClient* c : {&first, &second}) ASSERT_GE(c->WaitForPrefix("300 "), 0) << Log();
  EXPECT_TRUE(first.lines().front().starts_with("200 ")) << first.lines().front();

  devsim_->Send("2.1 callerid 0912345678");
  devsim_->Send("2.1 ring");
  for (LineClient* c : {&first, &second}) {
    const int cid = c->WaitForPrefix("CID: ");
    ASSERT_GE(cid, 0) << Log();
    EXPECT_TRUE(Has(c->lines()[cid], "*LINE*05*") && Has(c->lines()[cid], "*NMBR*0912345678*")) << c->lines()[cid];
    const int ring = c->WaitForPrefix("CIDINFO: ", cid);
    ASSERT_GE(ring, 0);
    EXPECT_TRUE(Has(c->lines()[ring], "*LINE*05*") && Has(c->lines()[ring], "*RING*1*")) << c->lines()[ring];
  }

  LineClient late(io_, port_);
  ASSERT_GE(late.WaitForPrefix("300 "), 0);
  const size_t greeting = late.lines().size();
  devsim_->Send("2.1 offhook");
  devsim_->Send("2.1 onhook");
  for (LineClient* c : {&first, &second, &late}) {
    const int end = c->WaitForPrefix("END: ");
    ASSERT_GE(end, 0) << Log();
    EXPECT_TRUE(Has(c->lines()[end], "*HTYPE*BYE*") && Has(c->lines()[end], "*NMBR*0912345678*") &&
                Has(c->lines()[end], "*CTYPE*IN*"))
        << c->lines()[end];
  }
  // The late client saw nothing of the call's start.
  for (size_t i = greeting; i < late.lines().size(); ++i) EXPECT_FALSE(late.lines()[i].starts_with("CID: "));
  EXPECT_TRUE(WaitFor([&] { return LogHas("call END: "); })) << Log();
}

// --line-label reaches the lines; what clients send never reaches a device.
TEST_F(LineServerTest, LabelsFollowTheFormatAndClientsCannotTalkToDevices) {
  StartServer({"--line-label", "%S-%N"});
  LineClient client(io_, port_);
  ASSERT_GE(client.WaitForPrefix("300 "), 0);
  const std::string before = ReadFile(Path("devsim.log"));
  client.Send("HELLO: IDENT: test 1.0\r\nTT00X\r\nEE0AX\r\n\r\n");
  devsim_->Send("1.3 ring");
  const int ring = client.WaitForPrefix("CIDINFO: ");
  ASSERT_GE(ring, 0) << Log();
  EXPECT_TRUE(Has(client.lines()[ring], "*LINE*PK-1-3*")) << client.lines()[ring];
  EXPECT_FALSE(Has(ReadFile(Path("devsim.log")).substr(before.size()), "rx ")) << ReadFile(Path("devsim.log"));
  EXPECT_FALSE(client.closed());
}

// A call goes to the NCID server behind --gateway as CALL and CALLINFO.
TEST_F(LineServerTest, GatewayForwardsTheCalls) {
  NcidServerStandin ncidd;
  ncidd.Start();
  StartServer({"--gateway", "127.0.0.1:" + std::to_string(ncidd.port())});
  ASSERT_TRUE(ncidd.WaitForConnections(1, milliseconds(10000))) << Log();
  devsim_->Send("1.1 callerid 0223456789");
  devsim_->Send("1.1 ring");
  devsim_->Send("1.1 ringstop");
  ASSERT_TRUE(ncidd.WaitForLines(2, milliseconds(10000))) << Log();
  const auto lines = ncidd.Lines();
  EXPECT_TRUE(lines[0].starts_with("CALL: ") && Has(lines[0], "CALLIN") && Has(lines[0], "0223456789")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("CALLINFO: ") && Has(lines[1], "CANCEL")) << lines[1];
}

// A device that is unplugged is logged lost, its call ends for the
// clients; plugged back in, it is logged back and its calls flow again.
TEST_F(LineServerTest, ALostDeviceComesBack) {
  StartServer();
  LineClient client(io_, port_);
  ASSERT_GE(client.WaitForPrefix("300 "), 0);
  devsim_->Send("2.2 ring");
  ASSERT_GE(client.WaitForPrefix("CIDINFO: "), 0);
  devsim_->Send("unplug 2");
  const int end = client.WaitForPrefix("END: ");
  ASSERT_GE(end, 0) << Log();
  EXPECT_TRUE(Has(client.lines()[end], "*LINE*06*") && Has(client.lines()[end], "*HTYPE*CANCEL*"))
      << client.lines()[end];
  EXPECT_TRUE(WaitFor([&] { return LogHas("lost device 2 (PK-2"); })) << Log();

  devsim_->Send("plug 2");
  ASSERT_TRUE(WaitFor([&] { return LogHas("back: device 2 (PK-2"); })) << Log();
  const size_t from = client.lines().size();
  devsim_->Send("2.1 callerid 0987654321");
  const int cid = client.WaitForPrefix("CID: ", from);
  ASSERT_GE(cid, 0) << Log();
  EXPECT_TRUE(Has(client.lines()[cid], "*LINE*05*") && Has(client.lines()[cid], "*NMBR*0987654321*"));
}

// Clients outside --allow are closed at once and logged.
TEST_F(LineServerTest, AClientOutsideTheAllowListIsRefused) {
  StartServer({"--allow", "10.0.0.0/8"});
  LineClient client(io_, port_);
  EXPECT_TRUE(client.WaitClosed()) << Log();
  EXPECT_TRUE(client.lines().empty());
  EXPECT_TRUE(WaitFor([&] { return LogHas("client 127.0.0.1"); }) && LogHas("refused")) << Log();
}

// SIGTERM ends the program with 0 once it has stopped, clients or not (that the devices
// stop with it is the device host's test: here the exit would close the
// ports anyway).
TEST_F(LineServerTest, TermEndsTheProgram) {
  StartServer();
  // A client that stays connected does not hold the server up.
  LineClient client(io_, port_);
  ASSERT_GE(client.WaitForPrefix("300 "), 0);
  server_->Signal(SIGTERM);
  const std::optional<int> code = server_->Wait();
  ASSERT_TRUE(code.has_value()) << Log();
  EXPECT_EQ(*code, 0) << Log();
  EXPECT_TRUE(LogHas("signal 15: stopping") && LogHas("stopped")) << Log();
}

// Mistakes on the command line end the program at once with 2 and say
// what is wrong; a port already in use is a clear error at start.
TEST_F(LineServerTest, BadCommandLinesAndBusyPorts) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option: --bogus"},
      {{"--listen", "nonsense"}, "--listen nonsense: "},
      {{"--allow", "10.0.0.0/33"}, "--allow 10.0.0.0/33: "},
      {{"--gateway", "host:99999"}, "--gateway host:99999: "},
      {{"--line-label", "%q"}, "unknown placeholder %q"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {TELO_LINESERVER};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process p(argv, Path("bad.out"));
    const std::optional<int> code = p.Wait();
    ASSERT_TRUE(code.has_value()) << c.args[0];
    EXPECT_EQ(*code, 2) << c.args[0];
    EXPECT_TRUE(p.OutputHas(c.says)) << p.Output();
  }
  StartServer();
  Process second({TELO_LINESERVER, "--listen", "127.0.0.1:" + std::to_string(port_), "--log", Path("second.log")},
                 Path("second.out"));
  const std::optional<int> code = second.Wait();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_TRUE(Has(ReadFile(Path("second.log")), "cannot listen on 127.0.0.1:" + std::to_string(port_)))
      << ReadFile(Path("second.log"));
}

}  // namespace
}  // namespace telo::test
