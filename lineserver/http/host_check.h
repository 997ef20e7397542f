#pragma once

// Which Host a request may name. A page of another site can have its own
// name made to point at this server (DNS rebinding) and then read the
// board and the history as its own origin; its requests still carry that
// name. So a request is served only for an IP address, localhost, or a name
// this server is known by.

#include <string>
#include <string_view>
#include <vector>

namespace telo::lineserver::http {

// `host` as sent (with or without its port); `names` compared without case.
// An empty Host (an HTTP/1.0 client) is served.
bool HostAllowed(std::string_view host, const std::vector<std::string>& names);

// This machine's host name, and its first label when it has a domain.
std::vector<std::string> MachineNames();

}  // namespace telo::lineserver::http
