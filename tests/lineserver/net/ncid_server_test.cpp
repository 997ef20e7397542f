#include "net/ncid_server.h"

#include "net/ncid_gateway.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <thread>

namespace telo::lineserver {
namespace {

using asio::ip::tcp;
using namespace telo::test;

// Without a call log: the API line as NCID's document writes it (no colon
// after API), and "not sent" since no log is kept at all.
const std::vector<std::string> kStartup = {"200 Server: LineServer 9.8.7", "210 API 1.5 Feature Set 1 2",
                                           "251 Call log not sent", "300 End of connection startup"};

// The server on an io_context of its own thread, as the program runs it;
// the clients on the test's thread.
class ServerTest : public ::testing::Test {
 protected:
  ~ServerTest() override { Finish(); }

  void StartServer(ServerOptions options = {}) {
    if (options.listen.empty()) options.listen.push_back(ParseListenEndpoint("127.0.0.1:0"));
    if (options.version.empty()) options.version = "9.8.7";
    // Short, so that the tests of everything else need not wait; the tests
    // of the startup set their own.
    if (options.helloWait == ServerOptions{}.helloWait) options.helloWait = 20ms;
    server_ = std::make_unique<NcidServer>(io_, std::move(options), log_);
    server_->Start();
    endpoint_ = server_->LocalEndpoints().at(0);
    thread_.Run([this] { server_->Stop(); });
  }

  // Stops the server on its thread; true once io.run() has returned.
  bool Finish() { return thread_.Finish(); }

  void Broadcast(std::string line) {
    asio::post(io_, [this, line = std::move(line)]() mutable { server_->Broadcast(std::move(line)); });
  }

  std::unique_ptr<TestClient> Connect(bool read = true) {
    return std::make_unique<TestClient>(clients_, endpoint_, read);
  }
  bool Greeted(const TestClient& c) {
    return RunUntil(clients_, [&] { return c.Started(); });
  }
  bool WaitClients(size_t n) {
    return RunUntil(clients_, [&] { return server_->ClientCount() == n; });
  }
  static std::string Peer(const TestClient& c) { return "127.0.0.1:" + std::to_string(c.port()); }

  asio::io_context io_;
  CapturingLog log_;
  std::unique_ptr<NcidServer> server_;
  ServerThread thread_{io_};
  tcp::endpoint endpoint_;
  asio::io_context clients_;
};

TEST_F(ServerTest, GreetsWithTheStartupLinesAndNothingElse) {
  StartServer();
  auto client = Connect();
  ASSERT_TRUE(Greeted(*client));
  EXPECT_EQ(client->lines(), kStartup);
  // Line feeds only, as NCID servers end their lines.
  EXPECT_EQ(client->raw(),
            "200 Server: LineServer 9.8.7\n210 API 1.5 Feature Set 1 2\n251 Call log not sent\n"
            "300 End of connection startup\n");
  EXPECT_TRUE(log_.WaitFor("client " + Peer(*client) + " connected (1 client)"));
  EXPECT_EQ(NcidServer::StartupLines("9.8.7"), (std::vector<std::string>{kStartup[0], kStartup[1]}));
}

TEST_F(ServerTest, WithoutAVersionTheKitsIsGiven) {
  ServerOptions options;
  options.version = "";
  options.listen.push_back(ParseListenEndpoint("127.0.0.1:0"));
  server_ = std::make_unique<NcidServer>(io_, std::move(options), log_);
  server_->Start();
  endpoint_ = server_->LocalEndpoints().at(0);
  thread_.Run([this] { server_->Stop(); });
  auto client = Connect();
  ASSERT_TRUE(Greeted(*client));
  ASSERT_FALSE(KitVersion().empty());
  EXPECT_EQ(client->lines()[0], "200 Server: LineServer " + KitVersion());
}

TEST_F(ServerTest, EveryClientGetsEveryLineInOrder) {
  StartServer();
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 5; ++i) clients.push_back(Connect());
  for (auto& c : clients) ASSERT_TRUE(Greeted(*c));
  const std::vector<std::string> lines = {"CID: *DATE*12152026*TIME*0039*LINE*01*NMBR*5551234*MESG*NONE*NAME*A*",
                                          "CIDINFO: *LINE*01*RING*1*TIME*00:39:40*",
                                          "END: *HTYPE*CANCEL*DATE*12152026*TIME*0040*LINE*01*NMBR*5551234*"};
  for (const auto& line : lines) Broadcast(line);
  ASSERT_TRUE(RunUntil(clients_, [&] {
    return std::all_of(clients.begin(), clients.end(), [&](auto& c) { return c->AfterStartup().size() >= 3; });
  }));
  for (auto& c : clients) EXPECT_EQ(c->AfterStartup(), lines);
  EXPECT_EQ(server_->ClientCount(), 5u);
}

TEST_F(ServerTest, ALineEndInsideABroadcastCannotMakeTwoLines) {
  StartServer();
  auto client = Connect();
  ASSERT_TRUE(Greeted(*client));
  Broadcast("CID: *NAME*EVIL\r\n300 End of connection startup*");
  Broadcast("MSG: next");
  ASSERT_TRUE(RunUntil(clients_, [&] { return client->AfterStartup().size() >= 2; }));
  EXPECT_EQ(client->AfterStartup(),
            (std::vector<std::string>{"CID: *NAME*EVIL  300 End of connection startup*", "MSG: next"}));
}

TEST_F(ServerTest, AClientConnectingLaterGetsOnlyLaterLines) {
  StartServer();
  auto early = Connect();
  ASSERT_TRUE(Greeted(*early));
  Broadcast("CID: one");
  ASSERT_TRUE(RunUntil(clients_, [&] { return early->AfterStartup().size() >= 1; }));
  auto late = Connect();
  ASSERT_TRUE(Greeted(*late));
  Broadcast("CID: two");
  ASSERT_TRUE(
      RunUntil(clients_, [&] { return early->AfterStartup().size() >= 2 && late->AfterStartup().size() >= 1; }));
  EXPECT_EQ(early->AfterStartup(), (std::vector<std::string>{"CID: one", "CID: two"}));
  EXPECT_EQ(late->lines(), (std::vector<std::string>{kStartup[0], kStartup[1], kStartup[2], kStartup[3], "CID: two"}));
}

TEST_F(ServerTest, AClientThatNeverReadsIsDroppedAndTheOthersGetEveryLinePromptly) {
  ServerOptions options;
  options.clientQueueLines = 32;
  StartServer(options);
  auto stuck = Connect(/*read=*/false);
  std::vector<std::unique_ptr<TestClient>> others;
  for (int i = 0; i < 3; ++i) others.push_back(Connect());
  for (auto& c : others) ASSERT_TRUE(Greeted(*c));
  ASSERT_TRUE(WaitClients(4));

  const std::string body(1000, 'x');
  const std::string dropped = "client " + Peer(*stuck) + " disconnected: too slow (32 lines waiting)";
  std::chrono::steady_clock::duration worst{};
  size_t sent = 0;
  for (; sent < 20000 && log_.Matching(dropped).empty(); ++sent) {
    const auto start = std::chrono::steady_clock::now();
    Broadcast("MSG: " + std::to_string(sent) + " " + body);
    ASSERT_TRUE(RunUntil(clients_,
                         [&] {
                           return std::all_of(others.begin(), others.end(),
                                              [&](auto& c) { return c->lines().size() > 4 + sent; });
                         }))
        << "line " << sent << " did not reach every reading client";
    for (auto& c : others) worst = std::max(worst, c->times().back() - start);
  }
  ASSERT_EQ(log_.Matching(dropped).size(), 1u) << "still connected after " << sent << " lines";
  EXPECT_GT(sent, 32u);
  EXPECT_LT(worst, 1s) << "a line took " << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count()
                       << " ms to reach a reading client";
  ASSERT_TRUE(WaitClients(3));
  Broadcast("MSG: after");
  ASSERT_TRUE(RunUntil(clients_, [&] {
    return std::all_of(others.begin(), others.end(), [&](auto& c) { return c->lines().size() > 4 + sent; });
  }));
  for (auto& c : others) {
    const auto got = c->AfterStartup();
    ASSERT_EQ(got.size(), sent + 1);
    for (size_t i = 0; i < sent; ++i) ASSERT_EQ(got[i], "MSG: " + std::to_string(i) + " " + body);
    EXPECT_EQ(got.back(), "MSG: after");
  }
}

// A burst of lines posted in one go, as the devices' thread posts them
// during a flood of ring frames, reaches hundreds of clients that never read
// and a few that read all they can. Every line is handed out before any
// write of the burst could complete: only what a peer did not take may count
// against it.
TEST_F(ServerTest, ABurstLongerThanTheQueueReachesReadersInFullAndDropsOnlyTheNeverReaders) {
  constexpr size_t kNeverReaders = 200, kReaders = 3, kBurst = 1500, kCidAt = 1000;
  ServerOptions options;
  options.limits.perAddress = kNeverReaders + kReaders;
  StartServer(options);
  std::vector<std::unique_ptr<TestClient>> stuck, readers;
  for (size_t i = 0; i < kNeverReaders; ++i) stuck.push_back(Connect(/*read=*/false));
  for (size_t i = 0; i < kReaders; ++i) readers.push_back(Connect());
  for (auto& c : readers) ASSERT_TRUE(Greeted(*c));
  ASSERT_TRUE(WaitClients(kNeverReaders + kReaders));

  // Ring lines, long enough that the burst is more than the never-readers'
  // sockets hold (the server's send buffer and their small receive one)
  // plus a whole queue.
  const std::string padding(200, 'p');
  std::vector<std::string> lines;
  for (size_t i = 0; i < kBurst; ++i)
    lines.push_back(i == kCidAt ? "CID: *DATE*12152026*TIME*0039*LINE*01*NMBR*5551234*MESG*NONE*NAME*A*"
                                : "CIDINFO: *LINE*01*RING*" + std::to_string(i) + "*TIME*00:39:40*" + padding);
  // The server's thread waits until the whole burst is queued behind it.
  std::promise<void> queued;
  asio::post(io_, [ready = queued.get_future().share()] { ready.wait(); });
  for (const auto& line : lines) Broadcast(line);
  queued.set_value();

  ASSERT_TRUE(RunUntil(
      clients_,
      [&] {
        return std::any_of(readers.begin(), readers.end(), [](auto& c) { return c->closed(); }) ||
               std::all_of(readers.begin(), readers.end(),
                           [&](auto& c) { return c->lines().size() >= kStartup.size() + kBurst; });
      },
      20s))
      << "a reading client did not get the whole burst";
  for (auto& c : readers) {
    EXPECT_FALSE(c->closed()) << "after " << c->AfterStartup().size() << " lines of the burst";
    EXPECT_EQ(c->AfterStartup().size(), kBurst);
    EXPECT_TRUE(c->AfterStartup() == lines) << "the burst arrived changed or out of order";
    EXPECT_TRUE(log_.Matching("client " + Peer(*c) + " disconnected").empty());
  }
  EXPECT_TRUE(log_.WaitFor("disconnected: too slow (256 lines waiting)", kNeverReaders, 20s));
  for (auto& c : stuck) EXPECT_EQ(log_.Matching("client " + Peer(*c) + " disconnected: too slow").size(), 1u);
  EXPECT_TRUE(WaitClients(kReaders));
}

// A client that pauses: its socket fills, the system takes lines in part,
// and the rest waits. Once it reads again it gets every byte, in order.
TEST_F(ServerTest, AClientThatPausesGetsEveryLineWholeOnceItReadsAgain) {
  ServerOptions options;
  options.clientQueueLines = 100000;
  StartServer(options);
  tcp::socket paused(clients_);
  paused.open(tcp::v4());
  paused.set_option(asio::socket_base::receive_buffer_size(4096));
  paused.connect(endpoint_);
  ASSERT_TRUE(WaitClients(1));
  std::string expected;
  for (const std::string& line : kStartup) expected += line + "\n";
  for (int i = 0; i < 400; ++i) {
    // Lengths that do not divide the buffers' sizes, so that writes end
    // inside lines.
    std::string line = "MSG: " + std::to_string(i) + " " + std::string(700 + i % 13, static_cast<char>('a' + i % 26));
    expected += line + "\n";
    Broadcast(std::move(line));
  }
  std::promise<void> handed;
  asio::post(io_, [&] { handed.set_value(); });
  ASSERT_EQ(handed.get_future().wait_for(10s), std::future_status::ready) << "the server's thread is stuck";
  std::string got(expected.size(), '\0');
  std::optional<boost::system::error_code> read;
  size_t length = 0;
  asio::async_read(paused, asio::buffer(got), [&](boost::system::error_code ec, size_t n) { read = ec, length = n; });
  ASSERT_TRUE(RunUntil(
      clients_, [&] { return read.has_value(); }, 10s))
      << "lines missing";
  ASSERT_FALSE(*read) << read->message() << " after " << length << " bytes";
  EXPECT_TRUE(got == expected) << "the lines arrived changed";
  EXPECT_EQ(server_->ClientCount(), 1u);
}

TEST_F(ServerTest, UnknownClientLinesAreIgnoredAndTheClientStays) {
  StartServer();
  auto client = Connect();
  ASSERT_TRUE(Greeted(*client));
  const std::string longest(NcidServer::kMaxClientLine, 'L');
  client->Send("HELLO: IDENT: client test 1.0\n");
  client->Send("HELLO: CMD: no_log\r\n");
  client->Send("\n\r\n\r");
  client->Send(std::string("\x00\xff\x01 binary\n", 11));
  // Client jobs are not served; a gateway line with no sink goes nowhere.
  client->Send("REQ: RELOAD\nREQ: YO?\nHELLO: CMD: no_log\nCALL: ###DATE...CALLIN+++\nCALLINFO: junk\n");
  // Lines of the longest length, one after another in a single write: the
  // length starts again at every line end.
  client->Send(longest + "\n" + longest + "\r" + longest + "\r\n");
  client->Send(longest.substr(0, 500));
  client->Send(longest.substr(500) + "\n");
  client->Send("GOODBYE?\nGOODBYEE\n");
  Broadcast("CID: still here");
  ASSERT_TRUE(RunUntil(clients_, [&] { return client->AfterStartup().size() >= 1; }));
  EXPECT_EQ(client->AfterStartup(), (std::vector<std::string>{"CID: still here"}));
  // A call line a client makes up reaches no other client.
  auto other = Connect();
  ASSERT_TRUE(Greeted(*other));
  client->Send("CID: *NAME*FORGED*\n");
  Broadcast("CID: real");
  ASSERT_TRUE(RunUntil(clients_, [&] { return other->AfterStartup().size() >= 1; }));
  EXPECT_EQ(other->AfterStartup(), (std::vector<std::string>{"CID: real"}));
  // The server read all of it: the GOODBYE after it is what closes the
  // connection, not a line it found too long.
  client->Send("GOODBYE\n");
  ASSERT_TRUE(RunUntil(clients_, [&] { return client->closed(); }));
  EXPECT_TRUE(log_.WaitFor("client " + Peer(*client) + " disconnected: said GOODBYE (1 client)"));
  EXPECT_TRUE(log_.Matching("too long").empty());
}

TEST_F(ServerTest, AnEndlessLineEndsTheConnection) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
  };
  const std::string chunk(100, 'e');
  std::vector<std::string> pieces(11, chunk);  // 1100 bytes in several reads
  const Case cases[] = {
      {"one write", {std::string(NcidServer::kMaxClientLine + 1, 'e')}},
      {"many writes", pieces},
      {"after a good line", {"HELLO: IDENT: client x 1\n" + std::string(NcidServer::kMaxClientLine + 1, 'e')}},
  };
  StartServer();
  auto bystander = Connect();
  ASSERT_TRUE(Greeted(*bystander));
  size_t dropped = 0;
  for (const Case& c : cases) {
    auto client = Connect();
    ASSERT_TRUE(Greeted(*client)) << c.name;
    for (const auto& w : c.writes) client->Send(w);
    EXPECT_TRUE(RunUntil(clients_, [&] { return client->closed(); })) << c.name;
    ++dropped;
    EXPECT_TRUE(
        log_.WaitFor("client " + Peer(*client) + " disconnected: line too long (over 1024 bytes) (1 client)", 1))
        << c.name;
  }
  EXPECT_EQ(log_.Matching("line too long").size(), dropped);
  Broadcast("CID: bystander");
  ASSERT_TRUE(RunUntil(clients_, [&] { return bystander->AfterStartup().size() >= 1; }));
  EXPECT_FALSE(bystander->closed());
}

TEST_F(ServerTest, AnAddressOutsideTheAllowListIsClosedAtOnceAndLogged) {
  ServerOptions options;
  options.allow = AllowList::Parse({"127.0.0.2/32"});
  StartServer(options);
  auto stranger = Connect();  // from 127.0.0.1
  ASSERT_TRUE(RunUntil(clients_, [&] { return stranger->closed(); }));
  EXPECT_TRUE(log_.WaitFor("client " + Peer(*stranger) + " refused: not in the allow list"));
  EXPECT_EQ(server_->ClientCount(), 0u);
  // A broadcast after it reaches the allowed client, and the stranger got
  // nothing at all, neither the greeting nor the line.
  TestClient friendly(clients_, endpoint_, true, "127.0.0.2");
  ASSERT_TRUE(Greeted(friendly));
  Broadcast("CID: not for strangers");
  ASSERT_TRUE(RunUntil(clients_, [&] { return friendly.AfterStartup().size() >= 1; }));
  EXPECT_EQ(friendly.AfterStartup(), (std::vector<std::string>{"CID: not for strangers"}));
  EXPECT_EQ(stranger->raw(), "");
  EXPECT_TRUE(log_.Matching("client " + Peer(*stranger) + " connected").empty());
  EXPECT_EQ(log_.Matching(" connected (").size(), 1u);
}

// Past a connection limit a new client is closed at once; the first
// refusal is logged, the next ones are only counted. The clients already
// connected keep their lines, and once one leaves the limit admits again.
struct LimitCase {
  const char* name;
  ConnectionLimits limits;
  std::vector<const char*> admitted;  // the addresses connected first
  const char* over;                   // refused, twice
  const char* other;                  // another address still accepted meanwhile, if any
  std::string refusal;
  std::string eased;
};
std::ostream& operator<<(std::ostream& os, const LimitCase& c) { return os << c.name; }
class ConnectionLimitTest : public ServerTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ConnectionLimitTest, RefusesPastTheLimitLogsItOnceAndAdmitsAgainWhenOneLeaves) {
  const LimitCase& c = GetParam();
  ServerOptions options;
  options.limits = c.limits;
  StartServer(options);
  std::vector<std::unique_ptr<TestClient>> admitted;
  for (const char* from : c.admitted) {
    admitted.push_back(std::make_unique<TestClient>(clients_, endpoint_, true, from));
    ASSERT_TRUE(Greeted(*admitted.back())) << from;
  }
  ASSERT_TRUE(WaitClients(c.admitted.size()));

  TestClient refused(clients_, endpoint_, true, c.over);
  ASSERT_TRUE(RunUntil(clients_, [&] { return refused.closed(); })) << "not refused";
  EXPECT_EQ(refused.raw(), "");
  EXPECT_TRUE(log_.WaitFor("client " + std::string(c.over) + ":" + std::to_string(refused.port()) +
                           " refused: " + c.refusal + " (more are refused without a line until one leaves)"));
  TestClient again(clients_, endpoint_, true, c.over);
  ASSERT_TRUE(RunUntil(clients_, [&] { return again.closed(); })) << "the second not refused";
  EXPECT_EQ(again.raw(), "");
  std::unique_ptr<TestClient> other;
  if (c.other != nullptr) {
    other = std::make_unique<TestClient>(clients_, endpoint_, true, c.other);
    ASSERT_TRUE(Greeted(*other)) << "another address was refused too";
  }
  EXPECT_EQ(log_.Matching(" refused: ").size(), 1u) << "each refusal logged";
  EXPECT_EQ(server_->ClientCount(), c.admitted.size() + (other ? 1 : 0));

  Broadcast("CID: for those connected");
  ASSERT_TRUE(RunUntil(clients_, [&] {
    return std::all_of(admitted.begin(), admitted.end(), [](auto& a) { return a->AfterStartup().size() >= 1; });
  }));
  for (auto& a : admitted) EXPECT_EQ(a->AfterStartup(), (std::vector<std::string>{"CID: for those connected"}));

  admitted.front().reset();
  ASSERT_TRUE(WaitClients(c.admitted.size() - 1 + (other ? 1 : 0)));
  EXPECT_TRUE(log_.WaitFor(c.eased + " accepted again; 1 more refused meanwhile"));
  TestClient later(clients_, endpoint_, true, c.over);
  EXPECT_TRUE(Greeted(later)) << "still refused after one left";
}

INSTANTIATE_TEST_SUITE_P(Limits, ConnectionLimitTest,
                         ::testing::Values(LimitCase{"PerAddress",
                                                     {10, 2},
                                                     {"127.0.0.1", "127.0.0.1", "127.0.0.3"},
                                                     "127.0.0.1",
                                                     "127.0.0.2",
                                                     "the limit of 2 per address is reached for 127.0.0.1",
                                                     "clients from 127.0.0.1"},
                                           LimitCase{"Total",
                                                     {3, 10},
                                                     {"127.0.0.1", "127.0.0.2", "127.0.0.2"},
                                                     "127.0.0.3",
                                                     nullptr,
                                                     "the limit of 3 at once is reached",
                                                     "clients"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerTest, ListensOnSeveralEndpointsIPv4AndIPv6) {
  ServerOptions options;
  options.listen = {ParseListenEndpoint("127.0.0.1:0"), ParseListenEndpoint("[::1]:0")};
  StartServer(options);
  const auto endpoints = server_->LocalEndpoints();
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_TRUE(endpoints[0].address().is_v4());
  EXPECT_TRUE(endpoints[1].address().is_v6());
  EXPECT_NE(endpoints[0].port(), 0);
  EXPECT_NE(endpoints[1].port(), 0);
  TestClient v4(clients_, endpoints[0]);
  TestClient v6(clients_, endpoints[1]);
  ASSERT_TRUE(Greeted(v4));
  ASSERT_TRUE(Greeted(v6));
  EXPECT_TRUE(log_.WaitFor("client [::1]:" + std::to_string(v6.port()) + " connected ("));
  Broadcast("CID: both");
  ASSERT_TRUE(RunUntil(clients_, [&] { return v4.AfterStartup().size() >= 1 && v6.AfterStartup().size() >= 1; }));
  EXPECT_EQ(v4.AfterStartup(), v6.AfterStartup());
  EXPECT_EQ(log_.Matching("listening on").size(), 2u);
}

// An IPv4 client of an IPv6 endpoint: the allow list and the log see its
// IPv4 address, not the mapped IPv6 one.
struct MappedCase {
  const char* allow;
  bool accepted;
};
std::ostream& operator<<(std::ostream& os, const MappedCase& c) {
  return os << "allow " << c.allow << (c.accepted ? ": accepted" : ": refused");
}
class MappedClientTest : public ServerTest, public ::testing::WithParamInterface<MappedCase> {};

TEST_P(MappedClientTest, IsJudgedAndLoggedByItsIPv4Address) {
  ServerOptions options;
  options.listen = {ParseListenEndpoint("[::]:0")};
  options.allow = AllowList::Parse({GetParam().allow});
  StartServer(options);
  TestClient client(clients_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), endpoint_.port()));
  if (GetParam().accepted) {
    ASSERT_TRUE(Greeted(client));
    EXPECT_TRUE(log_.WaitFor("client " + Peer(client) + " connected (1 client)"));
  } else {
    ASSERT_TRUE(RunUntil(clients_, [&] { return client.closed(); }));
    EXPECT_EQ(client.raw(), "");
    EXPECT_TRUE(log_.WaitFor("client " + Peer(client) + " refused: not in the allow list"));
  }
}

INSTANTIATE_TEST_SUITE_P(AllowList, MappedClientTest,
                         ::testing::Values(MappedCase{"127.0.0.0/8", true}, MappedCase{"::1/128", false},
                                           MappedCase{"::ffff:127.0.0.0/104", true}, MappedCase{"::/0", false}));

// A port that was free a moment ago: the system picks it for a listener
// that closes again at once.
uint16_t FreePort(asio::io_context& io, const char* address) {
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address(address), 0));
  return probe.local_endpoint().port();
}

TEST_F(ServerTest, IPv4AndIPv6WildcardsShareAPort) {
  const uint16_t port = FreePort(clients_, "0.0.0.0");
  ServerOptions options;
  options.listen = {tcp::endpoint(asio::ip::make_address("0.0.0.0"), port),
                    tcp::endpoint(asio::ip::make_address("::"), port)};
  StartServer(options);
  TestClient v4(clients_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  TestClient v6(clients_, tcp::endpoint(asio::ip::make_address("::1"), port));
  ASSERT_TRUE(Greeted(v4));
  ASSERT_TRUE(Greeted(v6));
  EXPECT_TRUE(log_.WaitFor("client [::1]:" + std::to_string(v6.port()) + " connected ("));
  EXPECT_TRUE(log_.WaitFor("client 127.0.0.1:" + std::to_string(v4.port()) + " connected ("));
}

TEST_F(ServerTest, AnEndpointThatCannotBeBoundIsAClearErrorAndNothingStaysOpen) {
  tcp::acceptor busy(clients_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const uint16_t busyPort = busy.local_endpoint().port();
  const uint16_t freePort = FreePort(clients_, "127.0.0.1");
  ServerOptions options;
  options.listen = {tcp::endpoint(asio::ip::make_address("127.0.0.1"), freePort),
                    tcp::endpoint(asio::ip::make_address("127.0.0.1"), busyPort)};
  NcidServer server(io_, options, log_);
  try {
    server.Start();
    ADD_FAILURE() << "started on a port in use";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot listen on 127.0.0.1:" + std::to_string(busyPort) + ": " +
                                         asio::error::make_error_code(asio::error::address_in_use).message());
  }
  tcp::socket socket(clients_);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), freePort), ec);
  EXPECT_EQ(ec, asio::error::connection_refused) << "the first endpoint was left listening";
  EXPECT_TRUE(server.LocalEndpoints().empty());
}

TEST_F(ServerTest, StopClosesEveryClientAndRunReturns) {
  StartServer();
  auto a = Connect();
  auto b = Connect();
  ASSERT_TRUE(Greeted(*a));
  ASSERT_TRUE(Greeted(*b));
  ASSERT_TRUE(WaitClients(2));
  ASSERT_TRUE(Finish()) << "io.run() still running after Stop";
  EXPECT_TRUE(RunUntil(clients_, [&] { return a->closed() && b->closed(); }));
  EXPECT_EQ(server_->ClientCount(), 0u);
  EXPECT_EQ(log_.Matching("server stopped, 2 clients disconnected").size(), 1u);
}

// The program broadcasts its last lines and stops the server in one turn
// of the server's thread: the lines still reach every client, before the
// close.
TEST_F(ServerTest, LinesBroadcastJustBeforeStopReachEveryClientBeforeTheClose) {
  StartServer();
  auto a = Connect();
  auto b = Connect();
  ASSERT_TRUE(Greeted(*a));
  ASSERT_TRUE(Greeted(*b));
  ASSERT_TRUE(WaitClients(2));
  asio::post(io_, [this] {
    server_->Broadcast("CID: last call");
    server_->Broadcast("END: last call");
    server_->Stop();
  });
  ASSERT_TRUE(RunUntil(clients_, [&] { return a->closed() && b->closed(); }));
  for (const auto* c : {a.get(), b.get()})
    EXPECT_EQ(c->AfterStartup(), (std::vector<std::string>{"CID: last call", "END: last call"}));
}

TEST_F(ServerTest, ClientsThatLeaveAreCountedAndLogged) {
  StartServer();
  auto a = Connect();
  auto b = Connect();
  ASSERT_TRUE(Greeted(*a));
  ASSERT_TRUE(Greeted(*b));
  ASSERT_TRUE(WaitClients(2));
  const std::string peer = Peer(*a);
  a.reset();
  ASSERT_TRUE(log_.WaitFor("client " + peer + " disconnected: closed by the client (1 client)"));
  EXPECT_EQ(server_->ClientCount(), 1u);
}

// The fixed date and time of the lines the server makes in these tests.
LocalTime FixedNow() { return {2026, 3, 7, 9, 5, 30}; }

// What the call log seam was asked, and what it gives.
struct FakeLog {
  std::vector<std::string> lines;
  std::atomic<int> calls{0};
  std::atomic<size_t> asked{0};
  std::function<std::vector<std::string>(size_t)> Seam() {
    return [this](size_t limit) {
      ++calls;
      asked = limit;
      const size_t n = std::min(limit, lines.size());
      return std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(n), lines.end());
    };
  }
};

struct StartupCase {
  const char* name;
  std::optional<std::vector<std::string>> log;  // none: no call log kept
  size_t limit;
  std::string hellos;  // what the client sends at once, ending its hellos
  std::vector<std::string> options;
  std::vector<std::string> expected;  // after 200 and 210
};
std::ostream& operator<<(std::ostream& os, const StartupCase& c) { return os << c.name; }
class StartupTest : public ServerTest, public ::testing::WithParamInterface<StartupCase> {};

// The client's hellos end with a line of another kind, which ends the wait
// at once: the wait itself is far longer than the test may take.
TEST_P(StartupTest, SendsTheLogOrSaysWhyNotThenTheOptionsAnd300) {
  const StartupCase& c = GetParam();
  FakeLog fake;
  ServerOptions options;
  options.helloWait = 60s;
  options.clock = FixedNow;
  options.callLogLimit = c.limit;
  options.startupOptions = c.options;
  if (c.log) {
    fake.lines = *c.log;
    options.callLog = fake.Seam();
  }
  StartServer(options);
  auto client = Connect();
  client->Send(c.hellos);
  ASSERT_TRUE(Greeted(*client));
  std::vector<std::string> expected = {kStartup[0], kStartup[1]};
  expected.insert(expected.end(), c.expected.begin(), c.expected.end());
  expected.push_back("300 End of connection startup");
  EXPECT_EQ(client->Startup(), expected);
  const bool noLog = c.log && c.expected.front() == "251 Call log not sent";
  EXPECT_EQ(fake.calls, c.log && !noLog ? 1 : 0) << "the log asked for when it is not sent";
  if (fake.calls > 0) {
    EXPECT_EQ(fake.asked, c.limit + 1) << "asked for one line more than the limit";
  }
  // The next connection asks again: no_log held only for its client.
  if (noLog && c.log) {
    auto next = Connect();
    next->Send("\n");
    ASSERT_TRUE(Greeted(*next));
    EXPECT_EQ(fake.calls, 1);
  }
}

const std::string kMsgCut =
    "MSG: Call log: the last 2 lines sent, older ones left out "
    "***DATE*03072026*TIME*0905*NAME*LineServer*NMBR*NO-NUMBER*LINE*NO-LINE*MTYPE*-*";
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupTest,
    ::testing::Values(
        StartupCase{"NoLogKept", std::nullopt, 100, "\n", {}, {"251 Call log not sent"}},
        StartupCase{"EmptyLog", std::vector<std::string>{}, 100, "\n", {}, {"252 Call log empty"}},
        StartupCase{"Log",
                    std::vector<std::string>{"CIDLOG: *DATE*1*", "ENDLOG: *HTYPE*BYE*\r\n300 forged"},
                    100,
                    "HELLO: IDENT: client test 1.0\n\n",
                    {},
                    {"CIDLOG: *DATE*1*", "ENDLOG: *HTYPE*BYE*  300 forged", "250 End of call log"}},
        StartupCase{"NoLogAsked",
                    std::vector<std::string>{"CIDLOG: *DATE*1*"},
                    100,
                    "HELLO: IDENT: client test 1.0\r\nHELLO: CMD: no_log\r\nREQ: nothing\n",
                    {},
                    {"251 Call log not sent"}},
        StartupCase{"OtherCommandsSendTheLog",
                    std::vector<std::string>{"CIDLOG: *DATE*1*"},
                    100,
                    "HELLO: CMD: no_log_please\nHELLO: CMD: NO_LOG\n\n",
                    {},
                    {"CIDLOG: *DATE*1*", "250 End of call log"}},
        StartupCase{"OverTheLimit",
                    std::vector<std::string>{"CIDLOG: 1", "CIDLOG: 2", "CIDLOG: 3", "CIDLOG: 4"},
                    2,
                    "\n",
                    {},
                    {"CIDLOG: 3", "CIDLOG: 4", "250 End of call log", kMsgCut}},
        StartupCase{"AtTheLimit",
                    std::vector<std::string>{"CIDLOG: 3", "CIDLOG: 4"},
                    2,
                    "\n",
                    {},
                    {"CIDLOG: 3", "CIDLOG: 4", "250 End of call log"}},
        StartupCase{"Options", std::nullopt, 100, "\n", {"x-1", "y"}, {"251 Call log not sent", "OPT: x-1", "OPT: y"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerTest, AClientThatNeverSaysHelloGetsItsStartupAfterTheWait) {
  FakeLog fake;
  fake.lines = {"CIDLOG: *DATE*1*"};
  ServerOptions options;
  options.helloWait = 300ms;
  options.callLog = fake.Seam();
  StartServer(options);
  auto client = Connect();
  ASSERT_TRUE(Greeted(*client));
  EXPECT_EQ(client->Startup(), (std::vector<std::string>{kStartup[0], kStartup[1], "CIDLOG: *DATE*1*",
                                                         "250 End of call log", "300 End of connection startup"}));
  // HELLO lines after the startup are not acted on: the log is not sent
  // again, nor anything else.
  client->Send("HELLO: CMD: no_log\nHELLO: IDENT: late\n");
  Broadcast("CID: after");
  ASSERT_TRUE(RunUntil(clients_, [&] { return client->AfterStartup().size() >= 1; }));
  EXPECT_EQ(client->AfterStartup(), (std::vector<std::string>{"CID: after"}));
  EXPECT_TRUE(log_.Matching(" is late").empty());
}

TEST_F(ServerTest, LinesBroadcastDuringAClientsWaitReachItAfterIts300InOrder) {
  ServerOptions options;
  options.helloWait = 60s;
  StartServer(options);
  auto waiting = Connect();
  auto started = Connect();
  started->Send("\n");
  ASSERT_TRUE(Greeted(*started));
  ASSERT_TRUE(RunUntil(clients_, [&] { return waiting->lines().size() >= 2 && server_->ClientCount() == 2; }));
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) lines.push_back("CIDINFO: *LINE*01*RING*" + std::to_string(i) + "*");
  for (const auto& line : lines) Broadcast(line);
  ASSERT_TRUE(RunUntil(clients_, [&] { return started->AfterStartup().size() >= lines.size(); }));
  EXPECT_EQ(started->AfterStartup(), lines);
  // Still waiting: the two lines of before the wait and none of the calls.
  EXPECT_EQ(waiting->lines(), (std::vector<std::string>{kStartup[0], kStartup[1]}));
  waiting->Send("HELLO: IDENT: slow client\nHELLO: CMD: no_log\n\n");
  Broadcast("CID: after the wait");
  ASSERT_TRUE(RunUntil(clients_, [&] { return waiting->AfterStartup().size() > lines.size(); }));
  EXPECT_EQ(waiting->Startup(), kStartup);
  lines.push_back("CID: after the wait");
  EXPECT_EQ(waiting->AfterStartup(), lines);
  EXPECT_TRUE(log_.WaitFor("client " + Peer(*waiting) + " is slow client"));
}

TEST_F(ServerTest, AClientWithMoreLinesHeldThanItsQueueTakesIsDroppedAsTooSlow) {
  ServerOptions options;
  options.helloWait = 60s;
  options.clientQueueLines = 8;
  StartServer(options);
  auto waiting = Connect();
  ASSERT_TRUE(WaitClients(1));
  for (int i = 0; i < 9; ++i) Broadcast("CID: " + std::to_string(i));
  ASSERT_TRUE(RunUntil(clients_, [&] { return waiting->closed(); }));
  EXPECT_TRUE(log_.WaitFor("client " + Peer(*waiting) + " disconnected: too slow (8 lines waiting)"));
}

TEST_F(ServerTest, AMessageFromAClientGoesToEveryClientAndToTheHook) {
  std::mutex mutex;
  std::vector<std::string> hooked;
  ServerOptions options;
  options.clock = FixedNow;
  options.onMessage = [&](const NcidMessage& m) {
    std::lock_guard lock(mutex);
    hooked.push_back(m.Text());
  };
  StartServer(options);
  auto from = Connect();
  auto other = Connect();
  ASSERT_TRUE(Greeted(*from));
  ASSERT_TRUE(Greeted(*other));
  from->Send("MSG: lunch at noon ###DATE*03062026*TIME*1200*NAME*Ann*NMBR*555*LINE*01*MTYPE*IN*\n");
  from->Send("MSG: no pairs\nMSG:   \nMSG: ###DATE*03062026*\n");
  const std::vector<std::string> expected = {
      "MSG: lunch at noon ***DATE*03062026*TIME*1200*NAME*Ann*NMBR*555*LINE*01*MTYPE*IN*",
      "MSG: no pairs ***DATE*03072026*TIME*0905*NAME*NO NAME*NMBR*NO-NUMBER*LINE*NO-LINE*MTYPE*-*"};
  ASSERT_TRUE(
      RunUntil(clients_, [&] { return other->AfterStartup().size() >= 2 && from->AfterStartup().size() >= 2; }));
  Broadcast("CID: next");
  ASSERT_TRUE(RunUntil(clients_, [&] { return other->AfterStartup().size() >= 3; }));
  EXPECT_EQ(other->AfterStartup(), (std::vector<std::string>{expected[0], expected[1], "CID: next"}));
  const auto own = from->AfterStartup();
  ASSERT_GE(own.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(own.begin(), own.begin() + 2), expected) << "the sender is a client too";
  std::lock_guard lock(mutex);
  EXPECT_EQ(hooked, expected);
}

TEST_F(ServerTest, REQYOIsAnsweredToItsClientOnly) {
  ServerOptions options;
  options.helloWait = 60s;
  StartServer(options);
  auto asking = Connect();
  auto other = Connect();
  other->Send("\n");
  ASSERT_TRUE(Greeted(*other));
  // As its first line it ends the wait: the answer comes after the 300.
  asking->Send("REQ: YO\n");
  ASSERT_TRUE(RunUntil(clients_, [&] { return asking->AfterStartup().size() >= 1; }));
  asking->Send("REQ: YO\r\n");
  ASSERT_TRUE(RunUntil(clients_, [&] { return asking->AfterStartup().size() >= 2; }));
  EXPECT_EQ(asking->Startup(), kStartup);
  EXPECT_EQ(asking->AfterStartup(), (std::vector<std::string>{"ACK: REQ YO", "ACK: REQ YO"}));
  Broadcast("CID: for all");
  ASSERT_TRUE(RunUntil(clients_, [&] { return other->AfterStartup().size() >= 1; }));
  EXPECT_EQ(other->AfterStartup(), (std::vector<std::string>{"CID: for all"}));
}

// REQ: REREAD reads the whole call log: a client's second one within a
// second is not answered (and logged), its other requests are; another
// client's REREAD is its own.
TEST_F(ServerTest, ARereadRepeatedWithinASecondIsNotAnswered) {
  ServerOptions options;
  options.requests = [](std::string_view line) {
    return std::vector<std::string>{"answer to " + std::string(line.substr(5))};
  };
  StartServer(options);
  auto asking = Connect();
  auto other = Connect();
  asking->Send("REQ: REREAD\nREQ: REREAD \r\nREQ: INFO 1&&X\n");
  other->Send("REQ: REREAD\n");
  ASSERT_TRUE(RunUntil(clients_, [&] { return asking->AfterStartup().size() >= 2; }));
  ASSERT_TRUE(RunUntil(clients_, [&] { return other->AfterStartup().size() >= 1; }));
  EXPECT_EQ(asking->AfterStartup(), (std::vector<std::string>{"answer to REREAD", "answer to INFO 1&&X"}));
  EXPECT_EQ(other->AfterStartup(), (std::vector<std::string>{"answer to REREAD"}));
  EXPECT_TRUE(log_.WaitFor(": REQ: REREAD again within a second, not answered"));
}

// Ten thousand messages sent at once: the first ones within the rate reach
// everyone, the rest are dropped, the sender is closed, and a call after it
// reaches the other client in order behind them.
TEST_F(ServerTest, AFloodingClientIsThrottledThenClosedAndTheOthersGetEveryLine) {
  ServerOptions options;
  options.clientRate = {100, 50, 500};
  StartServer(options);
  auto other = Connect();
  ASSERT_TRUE(Greeted(*other));
  tcp::socket flooder(clients_);
  flooder.connect(endpoint_);
  ASSERT_TRUE(WaitClients(2));
  std::string flood;
  for (int i = 0; i < 10000; ++i) flood += "MSG: " + std::to_string(i) + "\n";
  boost::system::error_code ec;
  asio::write(flooder, asio::buffer(flood), ec);  // cut short once the server closes it
  EXPECT_TRUE(log_.WaitFor("disconnected: too many lines (over 500 dropped within a second)"));
  EXPECT_EQ(log_.Matching("lines a second: lines dropped").size(), 1u);
  ASSERT_TRUE(WaitClients(1));
  Broadcast("CID: after the flood");
  ASSERT_TRUE(RunUntil(clients_, [&] {
    return !other->AfterStartup().empty() && other->AfterStartup().back() == "CID: after the flood";
  }));
  const auto got = other->AfterStartup();
  const size_t messages = got.size() - 1;
  EXPECT_GE(messages, 50u);
  EXPECT_LT(messages, 600u) << "the rate let most of the flood through";
  for (size_t i = 0; i < messages; ++i) ASSERT_TRUE(got[i].starts_with("MSG: " + std::to_string(i) + " ***")) << got[i];
  EXPECT_FALSE(other->closed());
}

// What a gateway sink heard, from the server's thread.
class CapturingSink final : public GatewayCallSink {
 public:
  struct Heard {
    GatewayCall call;
    calls::CallEvent event;
  };
  void OnGatewayCall(const GatewayCall& call, calls::CallEvent event) override {
    std::lock_guard lock(mutex_);
    heard_.push_back({call, event});
  }
  std::vector<Heard> heard() const {
    std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Heard> heard_;
};

std::vector<calls::CallEvent> Events(const std::vector<CapturingSink::Heard>& heard) {
  std::vector<calls::CallEvent> events;
  for (const auto& h : heard) events.push_back(h.event);
  return events;
}

TEST_F(ServerTest, GatewayCallsReachTheSinkOnlyFromTheGatewayAddresses) {
  CapturingSink sink;
  ServerOptions options;
  options.clock = FixedNow;
  options.gatewayCalls = &sink;
  options.gatewaysFrom = AllowList::Parse({"127.0.0.2/32"});
  StartServer(options);
  auto client = Connect();  // from 127.0.0.1
  ASSERT_TRUE(Greeted(*client));
  TestClient gateway(clients_, endpoint_, true, "127.0.0.2");
  ASSERT_TRUE(Greeted(gateway));
  const std::string call = "CALL: ###DATE03070904...CALLIN...LINEVOIP...NMBR5551234...NAMEANN+++\n";
  client->Send(call);
  gateway.Send(call);
  gateway.Send("CALL: ###DATE03070904...LINEVOIP+++\n");  // no type: ignored, logged
  gateway.Send(
      "CALLINFO: ###BYE...DATE03070904...SCALL03/07/2026 09:04:10...ECALL03/07/2026 09:05:00...CALLIN...LINEVOIP..."
      "NMBR5551234...NAMEANN+++\n");
  ASSERT_TRUE(RunUntil(clients_, [&] { return sink.heard().size() >= 3; }));
  const auto heard = sink.heard();
  ASSERT_EQ(Events(heard), (std::vector<calls::CallEvent>{calls::CallEvent::kStarted, calls::CallEvent::kCallerId,
                                                          calls::CallEvent::kEnded}));
  const GatewayCall& end = heard.back().call;
  EXPECT_EQ(end.call.id, heard.front().call.call.id);
  EXPECT_EQ(end.call.number, "5551234");
  EXPECT_EQ(end.name, "ANN");
  EXPECT_EQ(end.call.label, "VOIP");
  EXPECT_EQ(end.call.ending, calls::CallEnd::kAnswered);
  EXPECT_EQ(end.call.talkSeconds, 50);
  EXPECT_EQ(end.gateway, "127.0.0.2");
  EXPECT_TRUE(log_.WaitFor("client 127.0.0.2:" + std::to_string(gateway.port()) +
                           ": gateway line ignored (no CALL type): CALL: ###DATE03070904...LINEVOIP+++"));
  // Neither the client's call line nor the gateway's reached a client: the
  // sink tells calls to clients.
  Broadcast("CID: next");
  ASSERT_TRUE(RunUntil(clients_, [&] { return client->AfterStartup().size() >= 1; }));
  EXPECT_EQ(client->AfterStartup(), (std::vector<std::string>{"CID: next"}));
}

// A gateway that leaves more calls unended than are kept: the oldest is
// told to the sink as ended, cut, before the call that pushed it out.
TEST_F(ServerTest, AGatewaysCallPushedOutIsToldEndedAsCut) {
  CapturingSink sink;
  ServerOptions options;
  options.clock = FixedNow;
  options.gatewayCalls = &sink;
  StartServer(options);
  auto gateway = Connect();
  ASSERT_TRUE(Greeted(*gateway));
  std::string lines;
  for (size_t i = 0; i <= GatewayCalls::kMaxInProgress; ++i)
    lines += "CALL: ###CALLIN...LINEVOIP...NMBR" + std::to_string(i) + "+++\n";
  gateway->Send(lines);
  const size_t told = 2 * (GatewayCalls::kMaxInProgress + 1) + 1;
  ASSERT_TRUE(RunUntil(clients_, [&] { return sink.heard().size() >= told; }));
  const auto heard = sink.heard();
  ASSERT_EQ(heard.size(), told);
  const auto& cut = heard[told - 3];
  EXPECT_EQ(cut.event, calls::CallEvent::kEnded);
  EXPECT_EQ(cut.call.call.id, heard.front().call.call.id);
  EXPECT_EQ(cut.call.call.ending, calls::CallEnd::kCut);
  EXPECT_EQ(heard[told - 2].call.call.number, std::to_string(GatewayCalls::kMaxInProgress));
}

// Our own --gateway, connected to our own server: its startup passes (the
// server takes its HELLO lines), and its lines become the calls it was
// given.
TEST_F(ServerTest, OurGatewayIsReadByOurServer) {
  CapturingSink sink;
  ServerOptions options;
  options.clock = FixedNow;
  options.gatewayCalls = &sink;
  options.helloWait = 1s;
  StartServer(options);
  GatewayOptions g;
  g.server = {"127.0.0.1", endpoint_.port()};
  g.pace = 1ms;
  NcidGateway gateway(io_, g, log_);
  asio::post(io_, [&] { gateway.Start(); });
  CallRecord answered;
  answered.line = "02";
  answered.number = "5550101";
  answered.name = "A*B";
  answered.answered = true;
  answered.start = {2026, 3, 7, 8, 59, 58};
  answered.end = {2026, 3, 7, 9, 1, 3};
  CallRecord outgoing;
  outgoing.line = "03";
  outgoing.number = "911";
  outgoing.outgoing = true;
  outgoing.answered = true;
  outgoing.start = {2026, 3, 7, 9, 2, 0};
  outgoing.end = {2026, 3, 7, 9, 2, 30};
  asio::post(io_, [&] {
    gateway.Send(1, GatewayCallLine(answered), false);
    gateway.Send(2, GatewayCallLine(outgoing), false);
    gateway.Send(1, GatewayEndLine(answered), true);
    gateway.Send(2, GatewayEndLine(outgoing), true);
  });
  ASSERT_TRUE(RunUntil(
      clients_, [&] { return sink.heard().size() >= 6; }, 10s));
  const auto heard = sink.heard();
  using calls::CallEvent;
  ASSERT_EQ(Events(heard), (std::vector<CallEvent>{CallEvent::kStarted, CallEvent::kCallerId, CallEvent::kStarted,
                                                   CallEvent::kNumberComplete, CallEvent::kEnded, CallEvent::kEnded}));
  const GatewayCall& first = heard[4].call;
  EXPECT_EQ(first.call.id, heard[0].call.call.id);
  EXPECT_EQ(first.call.label, "02");
  EXPECT_EQ(first.call.number, "5550101");
  EXPECT_EQ(first.name, "A_B");
  EXPECT_EQ(first.type, "IN");
  EXPECT_EQ(first.call.firstSign, answered.start);
  EXPECT_EQ(first.call.end, answered.end);
  EXPECT_EQ(first.call.ending, calls::CallEnd::kAnswered);
  EXPECT_EQ(first.call.talkSeconds, 65);
  const GatewayCall& second = heard[5].call;
  EXPECT_EQ(second.call.id, heard[2].call.call.id);
  EXPECT_TRUE(second.call.outgoing());
  EXPECT_EQ(second.call.number, "911");
  EXPECT_EQ(second.name, "");
  EXPECT_EQ(second.call.ending, calls::CallEnd::kOutgoing);
  EXPECT_EQ(second.call.end, outgoing.end);
  EXPECT_TRUE(log_.WaitFor(" is gateway LineServer "));
  asio::post(io_, [&] { gateway.Stop(); });
}

}  // namespace
}  // namespace telo::lineserver
