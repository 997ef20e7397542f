// The line server as a user runs it: the program against the device
// simulator, with NCID clients and an NCID server on loopback.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "http_client.h"
#include "line_client.h"
#include "ncid_server_standin.h"
#include "processes.h"
#include "remote/relay_protocol.h"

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

  // Starts the program on the two devices (or on `devices`), NCID and the
  // relay on ports of the system's choice; waits until both listen and,
  // unless told not to, it has found both devices.
  void StartServer(std::vector<std::string> extra = {}, bool waitForDevices = true,
                   std::vector<std::string> devices = {}) {
    if (devices.empty()) devices = {Path("dev1"), Path("dev2")};
    std::vector<std::string> argv = {TELO_LINESERVER,  "--listen", "127.0.0.1:0",          "--relay",
                                     "127.0.0.1:0",    "--log",    Path("lineserver.log"), "--history",
                                     Path("calls.db"), "--http",   "127.0.0.1:0"};
    for (const std::string& device : devices) argv.insert(argv.end(), {"--device", device});
    argv.insert(argv.end(), extra.begin(), extra.end());
    server_ = std::make_unique<Process>(argv, Path("lineserver.out"));
    ASSERT_TRUE(WaitFor([&] {
      const std::string log = Log();
      std::smatch ncid, relay;
      if (!std::regex_search(log, ncid, std::regex("[0-9] listening on 127\\.0\\.0\\.1:([0-9]+)")) ||
          !std::regex_search(log, relay, std::regex("relay listening on 127\\.0\\.0\\.1:([0-9]+)")) ||
          (waitForDevices && !Has(log, "found device 2")))
        return false;
      port_ = static_cast<uint16_t>(std::stoi(ncid[1]));
      relayPort_ = static_cast<uint16_t>(std::stoi(relay[1]));
      return true;
    })) << Log()
        << server_->Output();
  }

  // A relay kit, connected and listed.
  std::unique_ptr<LineClient> Kit() {
    auto kit = std::make_unique<LineClient>(io_, relayPort_);
    EXPECT_GE(kit->WaitFor([](const std::string& l) { return l == "READY"; }), 0) << Log();
    return kit;
  }
  // Sends a line and waits for a line that starts with `answer` after it.
  std::string Ask(LineClient& kit, const std::string& line, const std::string& answer) {
    const size_t from = kit.lines().size();
    kit.Send(line + "\n");
    const int at = kit.WaitForPrefix(answer, from);
    return at < 0 ? "(no answer to " + line + ")" : kit.lines()[at];
  }
  std::string DevsimLog() const { return ReadFile(Path("devsim.log")); }

  fs::path dir_;
  std::unique_ptr<Process> devsim_;
  std::unique_ptr<Process> server_;
  uint16_t port_ = 0;
  uint16_t relayPort_ = 0;
  asio::io_context io_;
};

// The line frames (types 1 to 5: calls, not answers to queries) in a
// device's characters, in order.
std::vector<std::string> CallFrames(const std::string& chars) {
  std::vector<std::string> frames;
  for (size_t at = chars.find("SS"); at != std::string::npos; at = chars.find("SS", at)) {
    const size_t end = chars.find('X', at);
    if (end == std::string::npos) break;
    const std::string frame = chars.substr(at, end + 1 - at);
    if (frame.size() >= 4 && frame[3] >= '1' && frame[3] <= '5') frames.push_back(frame);
    at = end + 1;
  }
  return frames;
}

// What a kit received of device `device`: the bytes of its DATA lines.
std::string DataOf(const LineClient& kit, int32_t device) {
  std::string chars;
  for (const std::string& line : kit.lines()) {
    const relay::Message message = relay::Decode(line);
    if (message.kind == relay::Kind::kData && message.device == device) chars += message.bytes;
  }
  return chars;
}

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

// The program serves the board, the page and the live stream over HTTP: a
// call on a device reaches a browser's stream as it reaches NCID clients.
TEST_F(LineServerTest, BrowsersSeeTheBoardThePageAndTheLiveStream) {
  namespace web = lineserver::http::testing;
  StartServer();
  std::smatch found;
  uint16_t http = 0;
  ASSERT_TRUE(WaitFor([&] {
    const std::string log = Log();
    if (!std::regex_search(log, found, std::regex("http listening on 127\\.0\\.0\\.1:([0-9]+)"))) return false;
    http = static_cast<uint16_t>(std::stoi(found[1]));
    return true;
  })) << Log();
  const auto get = [&](const std::string& target) {
    web::Connection c(http);
    c.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return c.ReadAll();
  };
  const std::string page = get("/");
  EXPECT_EQ(web::StatusOf(page), 200) << page;
  EXPECT_TRUE(Has(page, "\r\nContent-Type: text/html")) << page.substr(0, 400);
  EXPECT_TRUE(Has(web::BodyOf(page), "<html")) << page.substr(0, 400);
  const std::string lines = get("/api/lines");
  ASSERT_EQ(web::StatusOf(lines), 200) << lines;
  EXPECT_TRUE(Has(lines, R"("serial":"PK-2","device_line":2,"source":"device","state":"idle")")) << lines;
  const std::string devices = get("/api/devices");
  EXPECT_TRUE(Has(devices, R"("clients":{"ncid":0,"relay":0})")) << devices;
  EXPECT_TRUE(Has(devices, R"("serial":"PK-1","firmware":)")) << devices;

  web::Connection stream(http);
  stream.Send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(stream.NextEvent().starts_with("snapshot\n")) << stream.buffer();
  devsim_->Send("2.1 callerid 0912345678");
  std::string event;
  do {
    event = stream.NextEvent();
  } while (!event.empty() && !event.starts_with("call\n"));
  EXPECT_TRUE(Has(event, R"("event_type":"incoming")") && Has(event, R"("number":"0912345678")") &&
              Has(event, R"("line":5)"))
      << event;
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

// Every relay kit gets the list, then every frame of the calls on both
// devices exactly as the devices sent them, in order; the queries are
// answered without a word to the devices, and code writes are refused.
TEST_F(LineServerTest, RelayKitsGetEveryFrameOfBothDevices) {
  StartServer();
  std::vector<std::unique_ptr<LineClient>> kits;
  for (int i = 0; i < 3; ++i) kits.push_back(Kit());
  for (const auto& kit : kits)
    EXPECT_EQ(kit->lines(),
              (std::vector<std::string>{"RELAY 1 code-writes=no", "DEVICE 1 up", "DEVICE 2 up", "READY"}));
  EXPECT_TRUE(WaitFor([&] { return Has(Log(), "relay kit 127.0.0.1:") && Has(Log(), "connected (3 kits)"); })) << Log();

  const std::vector<std::pair<std::string, std::string>> events = {
      {"1.2 callerid 0912345678", "SS210912345678X"},
      {"2.1 ring", "SS121X"},
      {"1.2 ring", "SS221X"},
      {"2.1 ringstop", "SS13X"},
      {"1.2 offhook", "SS241X"},
      {"2.2 digit #", "SS25#X"},
      {"1.2 digit 5", "SS255X"},
      {"1.2 onhook", "SS240X"},
      {"2.2 callerid \"P 1\"", "SS21P 1X"},
  };
  std::vector<std::string> expected1, expected2;
  for (const auto& [command, frame] : events) {
    devsim_->Send(command);
    (command.starts_with("1.") ? expected1 : expected2).push_back(frame);
  }
  for (const auto& kit : kits) {
    ASSERT_GE(kit->WaitFor([&](const std::string&) {
      return CallFrames(DataOf(*kit, 1)) == expected1 && CallFrames(DataOf(*kit, 2)) == expected2;
    }),
              0)
        << "device 1: " << DataOf(*kit, 1) << "\ndevice 2: " << DataOf(*kit, 2);
    // Nothing but whole frames.
    std::string frames1, frames2;
    for (const std::string& f : expected1) frames1 += f;
    for (const std::string& f : expected2) frames2 += f;
    EXPECT_EQ(DataOf(*kit, 1), frames1);
    EXPECT_EQ(DataOf(*kit, 2), frames2);
  }

  const std::string before = DevsimLog();
  LineClient& kit = *kits[0];
  EXPECT_EQ(Ask(kit, "SEND 1 TT00X", "DATA 1 "), "DATA 1 SS4FPK-1X");
  EXPECT_EQ(Ask(kit, "SEND 2 TT00X", "DATA 2 "), "DATA 2 SS2FPK-2X");
  EXPECT_EQ(Ask(kit, "SEND 2 TT01X", "DATA 2 "), "DATA 2 SS001.00X");
  EXPECT_EQ(Ask(kit, "SEND 1 TT02X", "DATA 1 "), "DATA 1 SS0E" + relay::Escape(std::string(16, ' ')) + "X");
  EXPECT_EQ(Ask(kit, "SEND 1 EE0AX", "REFUSED 1 "), "REFUSED 1 EE0AX");
  EXPECT_EQ(Ask(kit, "SEND 2 TT03X", "REFUSED 2 "), "REFUSED 2 TT03X");
  // One more frame, so that anything the device was sent has had its time.
  devsim_->Send("1.1 ring");
  ASSERT_GE(kit.WaitFor([&](const std::string& l) { return l == "DATA 1 SS121X"; }), 0);
  EXPECT_FALSE(Has(DevsimLog().substr(before.size()), "rx ")) << DevsimLog();
  EXPECT_TRUE(LogHas("code write to device 1 refused")) << Log();
}

// An unplugged device is down for every kit, and up again once it is back;
// its frames flow again.
TEST_F(LineServerTest, RelayKitsSeeADeviceGoAndComeBack) {
  StartServer();
  auto first = Kit(), second = Kit();
  devsim_->Send("unplug 2");
  for (auto* kit : {first.get(), second.get()}) ASSERT_GE(kit->WaitForPrefix("DEVICE 2 down"), 0) << Log();
  EXPECT_EQ(Ask(*first, "SEND 2 TT00X", "REFUSED 2 "), "REFUSED 2 TT00X");
  const size_t listed[] = {first->lines().size(), second->lines().size()};
  devsim_->Send("plug 2");
  ASSERT_GE(first->WaitForPrefix("DEVICE 2 up", listed[0]), 0) << Log();
  ASSERT_GE(second->WaitForPrefix("DEVICE 2 up", listed[1]), 0) << Log();
  const size_t from = second->lines().size();
  devsim_->Send("2.2 ring");
  EXPECT_GE(second->WaitFor([](const std::string& l) { return l == "DATA 2 SS221X"; }, from), 0)
      << testing::PrintToString(second->lines()) << DevsimLog();
  // A kit that comes now finds both present.
  auto late = Kit();
  EXPECT_EQ(late->lines(), (std::vector<std::string>{"RELAY 1 code-writes=no", "DEVICE 1 up", "DEVICE 2 up", "READY"}));
}

// With --allow-code-writes a kit's code writes reach the device, and so
// does its next code request, whose answer every kit gets; the code the
// server then knows is the new one.
TEST_F(LineServerTest, RelayCodeWritesReachTheDeviceWhenAllowed) {
  StartServer({"--allow-code-writes"});
  auto writer = Kit(), other = Kit();
  EXPECT_EQ(writer->lines().front(), "RELAY 1 code-writes=yes");
  writer->Send("SEND 2 EE0ZX\nSEND 2 EE1QX\nSEND 2 TT02X\n");
  const std::string code = "SS0E" + relay::Escape("ZQ" + std::string(14, ' ')) + "X";
  for (auto* kit : {writer.get(), other.get()})
    ASSERT_GE(kit->WaitFor([&](const std::string& l) { return l == "DATA 2 " + code; }), 0) << Log();
  const std::string log = DevsimLog();
  const size_t z = log.find("rx 2 EE0ZX"), q = log.find("rx 2 EE1QX"), tt = log.rfind("rx 2 TT02X");
  ASSERT_TRUE(z != std::string::npos && q != std::string::npos && tt != std::string::npos) << log;
  EXPECT_TRUE(z < q && q < tt) << log;
  // Now from what the server knows: the device hears nothing more.
  const std::string before = DevsimLog();
  EXPECT_EQ(Ask(*writer, "SEND 2 TT02X", "DATA 2 "), "DATA 2 " + code);
  EXPECT_EQ(Ask(*other, "SEND 2 TT02X", "DATA 2 "), "DATA 2 " + code);
  EXPECT_EQ(DevsimLog(), before);
  EXPECT_TRUE(LogHas("writes the user code of device 2")) << Log();
}

// A kit that comes before any device answers gets an empty list; the
// devices that the server finds later are told to it as they appear.
TEST_F(LineServerTest, RelayKitsHearOfDevicesFoundLater) {
  StartServer({}, /*waitForDevices=*/false, {Path("dev3")});
  auto kit = Kit();
  EXPECT_EQ(kit->lines(), (std::vector<std::string>{"RELAY 1 code-writes=no", "READY"}));
  Process third({TELO_DEVSIM, "-d", "lines=1,serial=PK-3,link=" + Path("dev3")}, Path("devsim3.out"));
  ASSERT_GE(kit->WaitFor([](const std::string& l) { return l == "DEVICE 1 up"; }, 0, std::chrono::seconds(20)), 0)
      << Log();
  EXPECT_EQ(Ask(*kit, "SEND 1 TT00X", "DATA 1 "), "DATA 1 SS1FPK-3X");
}

// Kits outside --allow are closed before a word, as NCID clients are.
TEST_F(LineServerTest, ARelayKitOutsideTheAllowListIsRefused) {
  StartServer({"--allow", "10.0.0.0/8"});
  LineClient kit(io_, relayPort_);
  EXPECT_TRUE(kit.WaitClosed()) << Log();
  EXPECT_TRUE(kit.lines().empty());
  EXPECT_TRUE(WaitFor([&] { return LogHas("relay kit 127.0.0.1"); }) && LogHas("refused: not in the allow list"))
      << Log();
}

// One address may hold only so many connections, clients and kits each; the
// ones past it are closed at once and logged, and those connected keep
// working.
TEST_F(LineServerTest, ConnectionsPastTheLimitPerAddressAreRefusedOnBothEndpoints) {
  StartServer({"--max-per-address", "1"});
  LineClient client(io_, port_);
  ASSERT_GE(client.WaitForPrefix("300 "), 0) << Log();
  LineClient secondClient(io_, port_);
  EXPECT_TRUE(secondClient.WaitClosed()) << Log();
  EXPECT_TRUE(secondClient.lines().empty());
  auto kit = Kit();
  LineClient secondKit(io_, relayPort_);
  EXPECT_TRUE(secondKit.WaitClosed()) << Log();
  EXPECT_TRUE(secondKit.lines().empty());
  EXPECT_TRUE(WaitFor([&] {
    const std::string refused = " refused: the limit of 1 per address is reached for 127.0.0.1";
    return std::regex_search(Log(), std::regex("client 127\\.0\\.0\\.1:[0-9]+" + refused)) &&
           std::regex_search(Log(), std::regex("relay kit 127\\.0\\.0\\.1:[0-9]+" + refused));
  })) << Log();
  // Those connected are served as before.
  EXPECT_EQ(Ask(*kit, "SEND 1 TT00X", "DATA 1 "), "DATA 1 SS4FPK-1X");
  EXPECT_FALSE(client.closed());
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
      {{"--relay", "10.0.0.1:70000"}, "--relay 10.0.0.1:70000: "},
      {{"--no-relay", "--allow-code-writes"}, "--allow-code-writes and --no-relay cannot be used together"},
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
  Process second(
      {TELO_LINESERVER, "--listen", "127.0.0.1:" + std::to_string(port_), "--log", Path("second.log"), "--no-history"},
      Path("second.out"));
  const std::optional<int> code = second.Wait();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_TRUE(Has(ReadFile(Path("second.log")), "cannot listen on 127.0.0.1:" + std::to_string(port_)))
      << ReadFile(Path("second.log"));
  // The relay's port as well: the server does not run without the relay
  // it was asked for.
  Process third({TELO_LINESERVER, "--listen", "127.0.0.1:0", "--relay", "127.0.0.1:" + std::to_string(relayPort_),
                 "--log", Path("third.log"), "--no-history"},
                Path("third.out"));
  const std::optional<int> thirdCode = third.Wait();
  ASSERT_TRUE(thirdCode.has_value());
  EXPECT_EQ(*thirdCode, 1);
  EXPECT_TRUE(Has(ReadFile(Path("third.log")), "relay: cannot listen on 127.0.0.1:" + std::to_string(relayPort_)))
      << ReadFile(Path("third.log"));
}

// The log the program writes stays small whatever peers do: a file past
// --log-max-size from a run before moves to FILE.1 at the start, and a
// burst of refused connects costs a few lines and one count (told at the
// latest when the program stops).
TEST_F(LineServerTest, TheLogStaysSmall) {
  const std::string before = std::string(70000, 'o') + "\n";
  { std::ofstream(Path("lineserver.log")) << before; }
  StartServer({"--allow", "10.0.0.0/8", "--log-max-size", "64K"});
  EXPECT_EQ(ReadFile(Path("lineserver.log.1")), before);
  EXPECT_TRUE(Has(Log().substr(0, 80), " starting")) << Log().substr(0, 200);

  constexpr int kConnects = 300;
  for (int i = 0; i < kConnects; ++i) {
    LineClient client(io_, port_);
    ASSERT_TRUE(client.WaitClosed()) << i;
  }
  server_->Signal(SIGTERM);
  ASSERT_TRUE(server_->Wait().has_value()) << Log();
  const std::string log = Log();
  const auto count = [&log](const std::regex& pattern) {
    return std::distance(std::sregex_iterator(log.begin(), log.end(), pattern), std::sregex_iterator());
  };
  const std::regex refused("[0-9] client 127\\.0\\.0\\.1:[0-9]+ refused: not in the allow list\n");
  const std::regex summary("([0-9]+) more \"client refused\" lines within 10 s left out \\(10 written\\); the last: ");
  // However long the loop took, the lines written and the counts add up.
  long long left = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), summary); it != std::sregex_iterator(); ++it)
    left += std::stoll((*it)[1]);
  const auto written = count(refused);
  EXPECT_EQ(written + left, kConnects) << log;
  EXPECT_LE(written, kConnects / 10) << log;
  EXPECT_GE(count(summary), 1) << log;
}

}  // namespace
}  // namespace telo::test
