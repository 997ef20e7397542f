#include "program/http_host.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http_bench.h"

namespace telo::lineserver::http::testing {
namespace {

// The program's HTTP: the default's second address missing (here: taken)
// leaves IPv4's loopback serving, logged; an endpoint the administrator
// asked for is an error instead.
class HttpHostTest : public ::testing::Test, public telo::testing::TwoDevices {
 protected:
  HttpHostTest() : board(m, LineLabeler(), [this] { return WallNow(); }) { board.Refresh(); }

  // A port of [::1] taken, and a free one of 127.0.0.1.
  HttpConfig Taken(bool defaultListen) {
    boost::system::error_code ec;
    blocker.open(tcp::v6(), ec);
    if (!ec) blocker.bind({asio::ip::address_v6::loopback(), 0}, ec);
    if (!ec) blocker.listen(asio::socket_base::max_listen_connections, ec);
    const uint16_t taken = ec ? 1 : blocker.local_endpoint().port();
    HttpConfig config;
    config.defaultListen = defaultListen;
    config.options.listen = {tcp::endpoint(asio::ip::address_v4::loopback(), 0),
                             tcp::endpoint(asio::ip::address_v6::loopback(), taken)};
    return config;
  }

  asio::io_context io;
  tcp::acceptor blocker{io};
  QuietLog log;
  live::LineBoard board;
};

TEST_F(HttpHostTest, TheDefaultServesOnIPv4AloneWhenIPv6CannotBeHad) {
  HttpHost host(io, Taken(true), board, {}, log);
  ASSERT_NO_THROW(host.Start());
  bool said = false;
  std::string port;
  const std::vector<std::string> lines = log.lines();
  for (const std::string& line : lines) {
    said = said || line.find("only") != std::string::npos;
    if (std::smatch found; std::regex_search(line, found, std::regex("http listening on 127\\.0\\.0\\.1:([0-9]+)")))
      port = found[1];
  }
  EXPECT_TRUE(said);
  ASSERT_FALSE(port.empty());
  std::thread loop([this] { io.run_for(std::chrono::seconds(5)); });
  Connection c(static_cast<uint16_t>(std::stoi(port)));
  c.Send("GET /api/lines HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  const std::string answer = c.ReadAll();
  asio::post(io, [&] {
    host.Stop();
    io.stop();
  });
  loop.join();
  EXPECT_EQ(StatusOf(answer), 200) << answer;
}

TEST_F(HttpHostTest, AnEndpointAskedForThatCannotBeBoundIsAnError) {
  HttpHost host(io, Taken(false), board, {}, log);
  EXPECT_THROW(host.Start(), std::runtime_error);
}

}  // namespace
}  // namespace telo::lineserver::http::testing
