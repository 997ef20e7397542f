#include "webhooks/webhook_url.h"

#include "net/address.h"
#include "text/ascii.h"

#include <algorithm>
#include <stdexcept>

namespace telo::webhooks {
namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A target may hold any visible ASCII character; anything else must come
// percent-encoded, so that no byte of it can end the request line.
void CheckTarget(std::string_view target) {
  for (const char c : target)
    if (c <= ' ' || c >= 0x7f)
      throw std::invalid_argument("a space or control character in the path (percent-encode it)");
}

std::string ParseHost(std::string_view host) {
  if (host.starts_with('[')) {
    if (host.size() < 3 || !host.ends_with(']')) throw std::invalid_argument("an IPv6 address needs [ and ]");
    const std::string_view inside = host.substr(1, host.size() - 2);
    const bool ok = std::all_of(inside.begin(), inside.end(), [](char c) {
      return (c >= '0' && c <= '9') || (text::AsciiLower(c) >= 'a' && text::AsciiLower(c) <= 'f') || c == ':' ||
             c == '.';
    });
    if (!ok || inside.find(':') == std::string_view::npos) throw std::invalid_argument("not an IPv6 address");
    return text::AsciiLower(inside);
  }
  if (host.empty()) throw std::invalid_argument("no host");
  const bool ok = std::all_of(host.begin(), host.end(), [](char c) { return IsAlnum(c) || c == '-' || c == '.'; });
  if (!ok || host.starts_with('.') || host.starts_with('-') || host.size() > 253)
    throw std::invalid_argument("not a host name");
  return text::AsciiLower(host);
}

}  // namespace

bool WebhookUrl::SameOrigin(const WebhookUrl& other) const {
  return tls == other.tls && host == other.host && port == other.port;
}

std::string WebhookUrl::HostHeader() const {
  std::string text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != (tls ? 443 : 80)) text += ":" + std::to_string(port);
  return text;
}

std::string WebhookUrl::Shown() const {
  const size_t query = target.find('?');
  return std::string(tls ? "https://" : "http://") + HostHeader() + target.substr(0, query);
}

WebhookUrl ParseWebhookUrl(std::string_view text) {
  WebhookUrl url;
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos) throw std::invalid_argument("not a URL (http://HOST[:PORT]/PATH)");
  const std::string scheme = text::AsciiLower(text.substr(0, colon));
  if (scheme == "https") {
    url.tls = true;
    url.port = 443;
  } else if (scheme != "http") {
    throw std::invalid_argument("the scheme must be http or https");
  }
  std::string_view rest = text.substr(colon + 3);
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos)
    throw std::invalid_argument("user information in a URL is not accepted (use --webhook-secret-file)");
  const lineserver::Authority parts = lineserver::ParseAuthority(authority, "host and port");
  url.host = ParseHost(parts.bracketed ? "[" + parts.host + "]" : parts.host);
  if (parts.port) url.port = *parts.port;
  if (end != std::string_view::npos) {
    const std::string_view target = rest.substr(end);
    CheckTarget(target);
    url.target = target.starts_with('?') ? "/" + std::string(target) : std::string(target);
  }
  return url;
}

std::optional<WebhookUrl> ResolveLocation(const WebhookUrl& base, std::string_view location) {
  try {
    if (location.find("://") != std::string_view::npos) return ParseWebhookUrl(location);
    if (location.starts_with("//")) return ParseWebhookUrl((base.tls ? "https:" : "http:") + std::string(location));
    if (location.empty()) return std::nullopt;
    WebhookUrl url = base;
    std::string target(location.substr(0, location.find('#')));
    if (!target.starts_with('/')) {
      // Relative to the base's folder.
      const std::string path = base.target.substr(0, base.target.find('?'));
      target = path.substr(0, path.rfind('/') + 1) + target;
    }
    CheckTarget(target);
    url.target = target;
    return url;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

}  // namespace telo::webhooks
