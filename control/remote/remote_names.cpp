#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "remote/remote_names.h"

namespace telo::remote {
namespace {

constexpr std::string_view kScheme = "relay://";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// A host name or an IPv4 address; anything with other characters (a space,
// a slash, a second colon) is a typing error, not a name to resolve.
bool IsHostName(std::string_view host) { return !host.empty() && std::all_of(host.begin(), host.end(), IsNameChar); }

// An IPv6 address as written between brackets, with an optional zone
// ("fe80::1%eth0"). The zone is not looked up here: the interface may not
// exist yet when the list is read.
bool IsIpv6(std::string_view host) {
  const size_t percent = host.find('%');
  const std::string address(host.substr(0, percent));
  boost::system::error_code error;
  asio::ip::make_address_v6(address, error);
  if (error) return false;
  if (percent == std::string_view::npos) return true;
  const std::string_view zone = host.substr(percent + 1);
  return !zone.empty() && std::all_of(zone.begin(), zone.end(), IsNameChar);
}

bool ParsePort(std::string_view text, uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 1 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// The address of `text`; false with `why` when it is none. `portRequired`
// for port names, which always carry the port.
bool ParseAddress(std::string_view text, bool portRequired, ServerAddress& server, std::string& why) {
  std::string_view host;
  std::string_view rest;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) {
      why = "no ']' after the IPv6 address";
      return false;
    }
    host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
    if (!IsIpv6(host)) {
      why = "not an IPv6 address between the brackets";
      return false;
    }
  } else {
    const size_t colon = text.find(':');
    host = text.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
    if (rest.find(':', 1) != std::string_view::npos) {
      why = "an IPv6 address is written in brackets, as [fd00::5]:3335";
      return false;
    }
    if (!IsHostName(host)) {
      why = "not a host name or address";
      return false;
    }
  }
  uint16_t port = relay::kDefaultPort;
  if (!rest.empty()) {
    if (!rest.starts_with(':') || !ParsePort(rest.substr(1), port)) {
      why = "the port must be a number from 1 to 65535";
      return false;
    }
  } else if (portRequired) {
    why = "no port";
    return false;
  }
  server.host = std::string(host);
  server.port = port;
  return true;
}

}  // namespace

ServerAddress ParseServerAddress(std::string_view text) {
  ServerAddress server;
  std::string why;
  if (!ParseAddress(text, false, server, why))
    throw Error("bad line server \"" + std::string(text) + "\": " + why +
                " (expected host, host:port, [IPv6] or [IPv6]:port)");
  return server;
}

std::vector<ServerAddress> ParseServerList(std::string_view text) {
  std::vector<ServerAddress> servers;
  constexpr std::string_view kSeparators = ";, \t\r\n";
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find_first_of(kSeparators, start), text.size());
    if (end > start) servers.push_back(ParseServerAddress(text.substr(start, end - start)));
    start = end + 1;
  }
  return servers;
}

std::string ServerText(const ServerAddress& server) {
  const bool v6 = server.host.find(':') != std::string::npos;
  return (v6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);
}

std::string RemotePortName(const ServerAddress& server, int32_t device) {
  return std::string(kScheme) + ServerText(server) + "/" + std::to_string(device);
}

bool ParseRemotePortName(std::string_view name, ServerAddress& server, int32_t& device) {
  if (name.size() < kScheme.size() ||
      !std::equal(kScheme.begin(), kScheme.end(), name.begin(), [](char a, char b) { return a == Lower(b); }))
    return false;
  name.remove_prefix(kScheme.size());
  const size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view number = name.substr(slash + 1);
  int32_t n = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
  if (error != std::errc{} || end != number.data() + number.size() || number.starts_with('0') || n < 1 ||
      n > relay::kMaxDevice)
    return false;
  std::string why;
  if (!ParseAddress(name.substr(0, slash), true, server, why)) return false;
  device = n;
  return true;
}

bool IsRemotePortName(std::string_view name) {
  ServerAddress server;
  int32_t device = 0;
  return ParseRemotePortName(name, server, device);
}

bool SameServer(const ServerAddress& a, const ServerAddress& b) {
  return a.port == b.port && std::equal(a.host.begin(), a.host.end(), b.host.begin(), b.host.end(),
                                        [](char x, char y) { return Lower(x) == Lower(y); });
}

}  // namespace telo::remote
