#include "http/host_check.h"

#include "net/address.h"
#include "text/ascii.h"

#include <algorithm>
#include <cctype>

#include "asio_boost.h"
#include <boost/asio/ip/address.hpp>

namespace telo::lineserver::http {
namespace {

bool IsAddress(const std::string& text) {
  boost::system::error_code ec;
  asio::ip::make_address(text, ec);
  return !ec;
}

}  // namespace

bool HostAllowed(std::string_view host, const std::vector<std::string>& names) {
  if (host.empty()) return true;
  if (host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = host.substr(close + 1);
    return (rest.empty() || rest.front() == ':') && IsAddress(std::string(host.substr(1, close - 1)));
  }
  std::string name = text::AsciiLower(host.substr(0, host.find(':')));
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (IsAddress(name)) return true;
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& known) { return text::AsciiLower(known) == name; });
}

std::vector<std::string> MachineNames() {
  const std::string name = MachineName();
  if (name.empty()) return {};
  std::vector<std::string> names{name};
  if (const size_t dot = name.find('.'); dot != std::string::npos && dot > 0) names.push_back(name.substr(0, dot));
  return names;
}

}  // namespace telo::lineserver::http
