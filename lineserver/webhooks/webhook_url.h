#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telo::webhooks {

// Where a webhook goes: an http or https URL taken apart. The host is kept
// lower-case and without brackets; `target` is the path and query the
// request line carries (never empty, never a fragment).
struct WebhookUrl {
  bool tls = false;
  std::string host;
  uint16_t port = 80;
  std::string target = "/";

  // Scheme, host and port: a redirect is followed only within one origin.
  bool SameOrigin(const WebhookUrl& other) const;
  // The URL for the log: without its query, which may carry a token.
  std::string Shown() const;
  // The host as the Host header and TLS's name check want it (IPv6 in
  // brackets, the port when it is not the scheme's).
  std::string HostHeader() const;
};

// Takes `text` apart. Throws std::invalid_argument saying what is wrong: a
// scheme other than http and https, user information (credentials in a URL
// would be shown wherever the URL is), a bad host or port, or a space or
// control character (a target must come percent-encoded).
WebhookUrl ParseWebhookUrl(std::string_view text);

// Where a redirect's Location leads from `base`: an absolute URL, or a path
// on the same origin. None when it cannot be understood.
std::optional<WebhookUrl> ResolveLocation(const WebhookUrl& base, std::string_view location);

}  // namespace telo::webhooks
