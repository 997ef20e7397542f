// https webhooks: the receiver's certificate is checked against the trusted
// roots and the URL's host name before anything is sent.

#include <gtest/gtest.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "receiver.h"
#include "webhooks/webhooks.h"

namespace telo::webhooks {
namespace {

namespace fs = std::filesystem;
namespace ssl = asio::ssl;
using webhook_test::Lines;
using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

// An https receiver that answers 200 to every request, counting the
// requests it read and the handshakes that failed.
class TlsReceiver {
 public:
  TlsReceiver(const fs::path& cert, const fs::path& key)
      : tls_(ssl::context::tls_server), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    tls_.use_certificate_chain_file(cert.string());
    tls_.use_private_key_file(key.string(), ssl::context::pem);
    asio::co_spawn(io_, Accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TlsReceiver() {
    io_.stop();
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

  std::atomic<int> requests{0};
  std::atomic<int> refusedHandshakes{0};

 private:
  asio::awaitable<void> Accept() {
    for (;;) {
      tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(io_, Serve(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> Serve(tcp::socket socket) {
    namespace http = boost::beast::http;
    boost::beast::ssl_stream<tcp::socket> stream(std::move(socket), tls_);
    boost::system::error_code ec;
    co_await stream.async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      ++refusedHandshakes;
      co_return;
    }
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    co_await http::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    ++requests;
    http::response<http::string_body> response(http::status::ok, 11);
    response.prepare_payload();
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::io_context io_;
  ssl::context tls_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

class TlsTest : public ::testing::Test {
 protected:
  // A certificate authority of the test's own and a certificate it signed
  // for the name "localhost" only.
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("webhook-tls." + std::to_string(getpid()));
    fs::create_directories(dir_);
    const std::string d = dir_.string();
    const std::string script =
        "set -e; cd '" + d +
        "'; "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-subj /CN=webhook-test-ca -days 2 2>/dev/null; "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout host.key -out host.csr "
        "-subj /CN=localhost 2>/dev/null; "
        "printf 'subjectAltName=DNS:localhost\\n' > host.ext; "
        "openssl x509 -req -in host.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out host.pem -days 2 "
        "-extfile host.ext 2>/dev/null";
    ASSERT_EQ(std::system(("bash -c \"" + script + "\"").c_str()), 0) << "openssl could not make the certificates";
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  std::unique_ptr<Webhooks> Start(const std::string& url, bool trustTheTestCa) {
    WebhooksConfig config;
    config.posts.push_back(ParseWebhookUrl(url));
    if (trustTheTestCa) config.caFile = (dir_ / "ca.pem").string();
    config.policy.attempts = 1;
    config.policy.timeout = 20s;
    return std::make_unique<Webhooks>(config, [this](const std::string& line) { log_.Add(line); });
  }
  static live::CallNews News(const char* id) {
    live::CallNews news;
    news.call.id = id;
    return news;
  }

  static fs::path dir_;
  Lines log_;
};
fs::path TlsTest::dir_;

TEST_F(TlsTest, ATrustedCertificateForTheHostGetsTheEvent) {
  TlsReceiver receiver(dir_ / "host.pem", dir_ / "host.key");
  auto hooks = Start("https://localhost:" + std::to_string(receiver.port()) + "/hook", true);
  hooks->OnCallEvent(News("s1"));
  ASSERT_TRUE(webhook_test::WaitUntil([&] { return receiver.requests == 1; })) << log_.All();
}

TEST_F(TlsTest, AnUntrustedCertificateIsRefused) {
  TlsReceiver receiver(dir_ / "host.pem", dir_ / "host.key");
  auto hooks = Start("https://localhost:" + std::to_string(receiver.port()) + "/hook", false);
  hooks->OnCallEvent(News("s2"));
  ASSERT_TRUE(log_.WaitFor("gave up on incoming of call s2")) << log_.All();
  EXPECT_TRUE(log_.Has("certificate verify failed")) << log_.All();
  EXPECT_EQ(receiver.requests, 0);
}

TEST_F(TlsTest, ACertificateForAnotherNameIsRefused) {
  TlsReceiver receiver(dir_ / "host.pem", dir_ / "host.key");
  // The same server by its address: the certificate names "localhost" only.
  auto hooks = Start("https://127.0.0.1:" + std::to_string(receiver.port()) + "/hook", true);
  hooks->OnCallEvent(News("s3"));
  ASSERT_TRUE(log_.WaitFor("gave up on incoming of call s3")) << log_.All();
  EXPECT_TRUE(log_.Has("certificate verify failed")) << log_.All();
  EXPECT_EQ(receiver.requests, 0);
}

}  // namespace
}  // namespace telo::webhooks
