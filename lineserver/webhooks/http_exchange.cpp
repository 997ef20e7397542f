#include "webhooks/http_exchange.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#ifdef TELO_WEBHOOK_TLS
#include <boost/beast/ssl.hpp>
#endif

#include <string_view>

#include "webhooks/webhook_url.h"

namespace telo::webhooks {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// Only the status and a redirect's Location matter; a target that sends
// more is cut off rather than read into memory.
constexpr uint64_t kBodyLimit = 64 * 1024;

http::request<http::string_body> RequestOf(const Outgoing& o, const WebhookUrl& url) {
  http::request<http::string_body> req(o.method == "GET" ? http::verb::get : http::verb::post, url.target, 11);
  req.set(http::field::host, url.HostHeader());
  req.set(http::field::user_agent, "lineserver-webhooks");
  req.set(http::field::connection, "close");
  if (o.method != "GET") {
    req.set(http::field::content_type, "application/json");
    if (!o.signature.empty()) req.set("X-Signature", o.signature);
    req.body() = o.body;
  }
  req.prepare_payload();
  return req;
}

template <typename Stream>
asio::awaitable<Answer> Talk(Stream& stream, const http::request<http::string_body>& req) {
  co_await http::async_write(stream, req, asio::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kBodyLimit);
  co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
  Answer answer;
  answer.status = static_cast<int>(parser.get().result_int());
  if (const auto location = parser.get().find(http::field::location); location != parser.get().end())
    answer.location = std::string(location->value());
  co_return answer;
}

}  // namespace

asio::awaitable<Answer> Exchange(const Outgoing& request, const WebhookUrl& url, std::chrono::milliseconds timeout,
                                 TlsContext* tls) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  const auto endpoints = co_await resolver.async_resolve(url.host, std::to_string(url.port), asio::use_awaitable);
  beast::tcp_stream tcpStream(executor);
  tcpStream.expires_after(timeout);
  co_await tcpStream.async_connect(endpoints, asio::use_awaitable);
  const auto req = RequestOf(request, url);
#ifdef TELO_WEBHOOK_TLS
  if (url.tls) {
    beast::ssl_stream<beast::tcp_stream> stream(std::move(tcpStream), *tls);
    // The name the certificate must carry, and the one the server picks its
    // certificate by (a host name only: an address is never sent as one).
    stream.set_verify_mode(asio::ssl::verify_peer);
    stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
    boost::system::error_code notAddress;
    asio::ip::make_address(url.host, notAddress);
    if (notAddress && !SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()))
      throw boost::system::system_error(
          boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    co_return co_await Talk(stream, req);
  }
#else
  static_cast<void>(tls);
#endif
  co_return co_await Talk(tcpStream, req);
}

}  // namespace telo::webhooks
