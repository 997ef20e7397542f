#pragma once

#include "asio_boost.h"

#include <boost/asio.hpp>
#ifdef TELO_WEBHOOK_TLS
#include <boost/asio/ssl.hpp>
#endif

#include <chrono>
#include <string>

#include "webhooks/webhook_url.h"

namespace telo::webhooks {

// One request a target is to get.
struct Outgoing {
  std::string method = "POST";
  WebhookUrl url;
  std::string body;       // POST: the event's JSON
  std::string signature;  // empty: none (no secret, or a GET)
  std::string what;       // for the log: the event and its call
};

// A target's answer.
struct Answer {
  int status = 0;
  std::string location;  // of a redirect
};

#ifdef TELO_WEBHOOK_TLS
using TlsContext = asio::ssl::context;
#else
struct TlsContext {};
#endif

// Sends `request` to `url` over a connection of its own and reads the
// answer, all within `timeout`. https checks the server's certificate
// against `tls`'s trusted roots and the URL's host name. Network trouble,
// the time running out and a malformed answer throw
// boost::system::system_error.
asio::awaitable<Answer> Exchange(const Outgoing& request, const WebhookUrl& url, std::chrono::milliseconds timeout,
                                 TlsContext* tls);

}  // namespace telo::webhooks
