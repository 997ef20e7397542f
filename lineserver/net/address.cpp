#include "net/address.h"

#include <boost/asio/ip/host_name.hpp>

#include <algorithm>
#include <array>
#include <optional>

namespace telo::lineserver {
namespace {

constexpr const char* kListenForm = "expected ADDR:PORT, e.g. 0.0.0.0:3333 or [::]:3333";
constexpr const char* kGatewayForm =
    "expected HOST:PORT, e.g. ncid.example.net:3333, 192.168.1.5:3333 or [fd00::5]:3333";
constexpr const char* kNetworkForm = "expected CIDR, e.g. 192.168.1.0/24 or fd00::/8";

[[noreturn]] void Fail(const char* what, std::string_view text, const std::string& reason, const char* form) {
  throw AddressError(std::string("bad ") + what + " \"" + std::string(text) + "\": " + reason + " (" + form + ")");
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits only, no sign and no spaces; nullopt past `max`.
std::optional<unsigned long> Number(std::string_view s, unsigned long max) {
  if (!AllDigits(s) || s.size() > 10) return std::nullopt;
  unsigned long value = 0;
  for (const char c : s) value = value * 10 + static_cast<unsigned long>(c - '0');
  if (value > max) return std::nullopt;
  return value;
}

// Strictly four decimal parts. The system's parsers differ (some take
// "10.1" or octal "010.0.0.1"); an address on a command line should mean
// the same everywhere.
std::optional<asio::ip::address_v4> ParseV4(std::string_view s) {
  asio::ip::address_v4::bytes_type bytes{};
  size_t part = 0;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    const std::string_view digits =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part >= 4 || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    const auto value = Number(digits, 255);
    if (!value) return std::nullopt;
    bytes[part++] = static_cast<unsigned char>(*value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (part != 4) return std::nullopt;
  return asio::ip::address_v4(bytes);
}

std::optional<asio::ip::address_v6> ParseV6(std::string_view s) {
  if (s.find(':') == std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address_v6(std::string(s), ec);
  if (ec) return std::nullopt;
  return address;
}

// Letters, digits, hyphens (not at either end of a label) and underscores,
// dot-separated labels of 1 to 63 characters, 253 in all: nothing that a
// resolver would read as anything else.
bool IsHostName(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  if (s.empty() || s.size() > 253) return false;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    const std::string_view label =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Digits and dots only: meant as an IPv4 address, never to be looked up as
// a name.
bool LooksNumeric(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

struct Split {
  std::string_view host;
  std::optional<std::string_view> port;
  bool bracketed = false;
};

// HOST[:PORT] or [HOST][:PORT]; the reason when neither.
std::optional<Split> SplitHostPort(std::string_view text, std::string& reason) {
  Split split;
  std::string_view rest;
  if (text.empty()) {
    reason = "empty";
    return std::nullopt;
  }
  if (text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) {
      reason = "no closing bracket";
      return std::nullopt;
    }
    split.host = text.substr(1, close - 1);
    split.bracketed = true;
    rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') {
      reason = "unexpected text after the bracket";
      return std::nullopt;
    }
  } else {
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
      reason = "an IPv6 address goes in brackets, e.g. [::1]:3333";
      return std::nullopt;
    }
    split.host = text.substr(0, colon);
    if (colon != std::string_view::npos) rest = text.substr(colon);
  }
  if (split.host.empty()) {
    reason = "no address";
    return std::nullopt;
  }
  if (!rest.empty()) split.port = rest.substr(1);
  return split;
}

uint16_t ParsePort(const char* what, std::string_view text, std::string_view port, bool allowZero, const char* form) {
  if (port.empty()) Fail(what, text, "no port after the colon", form);
  if (!AllDigits(port)) Fail(what, text, "the port \"" + std::string(port) + "\" is not a number", form);
  const auto value = Number(port, 65535);
  if (!value || (*value == 0 && !allowZero))
    Fail(what, text, std::string("the port must be ") + (allowZero ? "0" : "1") + " to 65535", form);
  return static_cast<uint16_t>(*value);
}

}  // namespace

asio::ip::address Unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address;
}

asio::ip::tcp::endpoint ParseListenEndpoint(std::string_view text, uint16_t defaultPort) {
  constexpr const char* what = "listen address";
  std::string reason;
  const auto split = SplitHostPort(text, reason);
  if (!split) Fail(what, text, reason, kListenForm);
  asio::ip::address address;
  if (split->bracketed) {
    const auto v6 = ParseV6(split->host);
    if (!v6) Fail(what, text, "\"" + std::string(split->host) + "\" is not an IPv6 address", kListenForm);
    address = *v6;
  } else if (const auto v4 = ParseV4(split->host)) {
    address = *v4;
  } else if (LooksNumeric(split->host)) {
    Fail(what, text, "\"" + std::string(split->host) + "\" is not an IPv4 address", kListenForm);
  } else {
    Fail(what, text, "listen on an address, not a name (0.0.0.0 for every IPv4 address, [::] for every IPv6 one)",
         kListenForm);
  }
  const uint16_t port = split->port ? ParsePort(what, text, *split->port, true, kListenForm) : defaultPort;
  return {address, port};
}

HostPort ParseHostPort(std::string_view text) {
  constexpr const char* what = "gateway address";
  std::string reason;
  const auto split = SplitHostPort(text, reason);
  if (!split) Fail(what, text, reason, kGatewayForm);
  HostPort result;
  if (split->bracketed) {
    if (!ParseV6(split->host) || split->host.find('%') != std::string_view::npos)
      Fail(what, text, "\"" + std::string(split->host) + "\" is not an IPv6 address", kGatewayForm);
  } else if (LooksNumeric(split->host)) {
    if (!ParseV4(split->host))
      Fail(what, text, "\"" + std::string(split->host) + "\" is not an IPv4 address", kGatewayForm);
  } else if (!IsHostName(split->host)) {
    Fail(what, text, "\"" + std::string(split->host) + "\" is not a host name", kGatewayForm);
  }
  result.host = std::string(split->host);
  if (split->port) result.port = ParsePort(what, text, *split->port, false, kGatewayForm);
  return result;
}

Authority ParseAuthority(std::string_view text, const char* what) {
  constexpr const char* form = "expected HOST[:PORT], or [IPv6]:PORT";
  std::string reason;
  const auto split = SplitHostPort(text, reason);
  if (!split) Fail(what, text, reason, form);
  Authority result;
  result.host = std::string(split->host);
  result.bracketed = split->bracketed;
  if (split->port) result.port = ParsePort(what, text, *split->port, false, form);
  return result;
}

namespace {

// Built by appending: GCC 12 warns falsely (-Wrestrict) of "[" + text.
std::string WithPort(const std::string& host, uint16_t port) {
  std::string text;
  const bool v6 = host.find(':') != std::string::npos;
  if (v6) text += '[';
  text += host;
  if (v6) text += ']';
  text += ':';
  text += std::to_string(port);
  return text;
}

}  // namespace

std::string EndpointText(const asio::ip::tcp::endpoint& endpoint) {
  return WithPort(Unmapped(endpoint.address()).to_string(), endpoint.port());
}

std::string HostPortText(const HostPort& hostPort) { return WithPort(hostPort.host, hostPort.port); }

bool Network::Contains(const asio::ip::address& candidate) const {
  const asio::ip::address a = Unmapped(candidate);
  if (a.is_v4() != address.is_v4()) return false;
  auto compare = [this](const auto& x, const auto& y) {
    unsigned bits = prefix;
    for (size_t i = 0; i < x.size() && bits > 0; ++i) {
      const unsigned take = std::min(bits, 8u);
      const unsigned mask = (0xFFu << (8 - take)) & 0xFFu;
      if ((x[i] & mask) != (y[i] & mask)) return false;
      bits -= take;
    }
    return true;
  };
  if (a.is_v4()) return compare(a.to_v4().to_bytes(), address.to_v4().to_bytes());
  return compare(a.to_v6().to_bytes(), address.to_v6().to_bytes());
}

Network ParseNetwork(std::string_view text) {
  constexpr const char* what = "network";
  const size_t slash = text.find('/');
  const std::string_view host = text.substr(0, slash);
  if (host.empty()) Fail(what, text, "no address", kNetworkForm);
  Network network;
  unsigned width = 0;
  if (const auto v4 = ParseV4(host)) {
    network.address = *v4;
    width = 32;
  } else if (const auto v6 = ParseV6(host); v6 && host.find('%') == std::string_view::npos) {
    network.address = *v6;
    width = 128;
  } else {
    Fail(what, text, "\"" + std::string(host) + "\" is not an IPv4 or IPv6 address", kNetworkForm);
  }
  network.prefix = width;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    const auto prefix = Number(digits, width);
    if (!prefix)
      Fail(what, text, "the prefix length must be a number from 0 to " + std::to_string(width), kNetworkForm);
    network.prefix = static_cast<unsigned>(*prefix);
  }
  if (network.address.is_v6() && network.address.to_v6().is_v4_mapped() && network.prefix >= 96) {
    network.address = Unmapped(network.address);
    network.prefix -= 96;
  }
  // The network itself, its host bits cleared, must be what was written.
  Network cleared{network.address.is_v4() ? asio::ip::address(asio::ip::address_v4::any())
                                          : asio::ip::address(asio::ip::address_v6::any()),
                  0};
  auto clear = [&](auto bytes) {
    unsigned bits = network.prefix;
    for (auto& b : bytes) {
      const unsigned keep = std::min(bits, 8u);
      b = static_cast<unsigned char>(b & ((0xFFu << (8 - keep)) & 0xFFu));
      bits -= keep;
    }
    return bytes;
  };
  if (network.address.is_v4())
    cleared.address = asio::ip::address_v4(clear(network.address.to_v4().to_bytes()));
  else
    cleared.address = asio::ip::address_v6(clear(network.address.to_v6().to_bytes()));
  if (cleared.address != network.address) {
    cleared.prefix = network.prefix;
    Fail(what, text, "host bits are set; the network is " + NetworkText(cleared), kNetworkForm);
  }
  return network;
}

std::string NetworkText(const Network& network) {
  return network.address.to_string() + "/" + std::to_string(network.prefix);
}

AllowList AllowList::Default() {
  static const std::array<const char*, 7> kDefault = {"127.0.0.0/8",    "::1/128",  "10.0.0.0/8", "172.16.0.0/12",
                                                      "192.168.0.0/16", "fc00::/7", "fe80::/10"};
  std::vector<Network> networks;
  for (const char* cidr : kDefault) networks.push_back(ParseNetwork(cidr));
  return AllowList(std::move(networks));
}

AllowList AllowList::Parse(const std::vector<std::string>& cidrs) {
  if (cidrs.empty()) return Default();
  std::vector<Network> networks;
  for (const std::string& cidr : cidrs) networks.push_back(ParseNetwork(cidr));
  return AllowList(std::move(networks));
}

bool AllowList::Allows(const asio::ip::address& address) const {
  return std::any_of(networks_.begin(), networks_.end(), [&](const Network& n) { return n.Contains(address); });
}

std::string MachineName() {
  boost::system::error_code ec;
  std::string name = asio::ip::host_name(ec);
  return ec ? std::string() : name;
}

}  // namespace telo::lineserver
