#pragma once

// The addresses a user writes on the line server's command line: where to
// listen, which NCID server to forward to, and which networks may connect.
// Each parser throws AddressError with a message that quotes the text and
// shows the form it expects, ready to print.

#include "asio_boost.h"
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace telo::lineserver {

class AddressError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// NCID's port, taken when a text names no port.
inline constexpr uint16_t kNcidPort = 3333;

// "ADDR:PORT" to listen on: ADDR an IPv4 address or an IPv6 address in
// brackets ("[::]:3333", "[fe80::1%eth0]:3333"); PORT 0 asks the system for
// any free port. Without ":PORT", `defaultPort`.
asio::ip::tcp::endpoint ParseListenEndpoint(std::string_view text, uint16_t defaultPort = kNcidPort);

// A server to connect to, its host not yet resolved.
struct HostPort {
  std::string host;  // a name, an IPv4 address, or an IPv6 address without brackets
  uint16_t port = kNcidPort;
  bool operator==(const HostPort&) const = default;
};

// "HOST:PORT" to connect to: HOST a host name, an IPv4 address or an IPv6
// address in brackets; PORT 1 to 65535. Without ":PORT", the NCID port.
HostPort ParseHostPort(std::string_view text);

// The HOST[:PORT] of a URL ("broker", "10.0.0.2:1884", "[fd00::1]:8884"):
// its host without the brackets, checked no further (each URL's own rules
// do), and its port when one is written (1 to 65535). `what` names the URL
// in the error.
struct Authority {
  std::string host;
  bool bracketed = false;
  std::optional<uint16_t> port;
};
Authority ParseAuthority(std::string_view text, const char* what);

// How the log and the error messages show an endpoint: "192.168.1.5:3333",
// "[::1]:3333". An IPv4-mapped IPv6 address is shown as its IPv4 address.
std::string EndpointText(const asio::ip::tcp::endpoint& endpoint);
std::string HostPortText(const HostPort& hostPort);

// An IPv4-mapped IPv6 address ("::ffff:10.1.2.3") as the IPv4 address it
// carries; any other address as it is.
asio::ip::address Unmapped(const asio::ip::address& address);

// A network in CIDR notation: "10.0.0.0/8", "fe80::/10"; an address without
// "/PREFIX" is that one host. Host bits must be zero (10.0.0.1/8 is refused
// rather than silently widened), and "::ffff:a.b.c.d/N" (N >= 96) is taken as
// the IPv4 network it maps.
struct Network {
  asio::ip::address address;
  unsigned prefix = 0;
  bool Contains(const asio::ip::address& address) const;
  bool operator==(const Network&) const = default;
};
Network ParseNetwork(std::string_view text);
std::string NetworkText(const Network& network);

// This machine's host name as the system gives it ("kitchen-pc" or
// "kitchen-pc.home.lan"); empty when it gives none.
std::string MachineName();

// The networks whose clients the server accepts. An IPv4-mapped IPv6 peer
// (an IPv4 client of a dual-stack socket) is judged as its IPv4 address, so
// "::/0" does not let every IPv4 client in: list 0.0.0.0/0 for that.
class AllowList {
 public:
  explicit AllowList(std::vector<Network> networks) : networks_(std::move(networks)) {}
  // Loopback and the private ranges: 127.0.0.0/8, ::1/128, 10.0.0.0/8,
  // 172.16.0.0/12, 192.168.0.0/16, fc00::/7, fe80::/10.
  static AllowList Default();
  // The --allow options as given; none at all gives the default.
  static AllowList Parse(const std::vector<std::string>& cidrs);

  bool Allows(const asio::ip::address& address) const;
  const std::vector<Network>& networks() const { return networks_; }

 private:
  std::vector<Network> networks_;
};

}  // namespace telo::lineserver
