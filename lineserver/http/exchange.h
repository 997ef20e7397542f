#pragma once

// One HTTP exchange as the line server's handlers see it, without the HTTP
// library: the server parses the request into a Request (path and query
// already percent-decoded and checked) and writes the Response back with
// its own headers (the security headers, the length, the connection).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telo::lineserver::http {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // decoded, starting with '/': "/api/calls/6f1c..."
  Fields query;        // decoded, in the order given
  std::string body;
  std::string contentType;   // Content-Type, as sent
  std::string cookie;        // Cookie, as sent
  std::string origin;        // Origin; empty: none sent
  std::string secFetchSite;  // Sec-Fetch-Site; empty: none sent
  std::string host;          // Host
  std::string peer;          // the client's address ("192.168.1.5", "::1")
  Fields params;             // what the route's {name} parts matched
};

struct Response {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  Fields headers;  // more headers: Set-Cookie, Location, Allow, ...
};

using Handler = std::function<Response(const Request&)>;

// What the access hook decides for a request, before any handler runs.
enum class Access {
  kAllow,
  kUnauthorized,  // 401: a password (a session) is needed
  kForbidden,     // 403: not this way (a cross-site change, a session without the right)
};
using AccessHook = std::function<Access(const Request&)>;

// The first value of a query parameter or a route's part; none when absent.
std::optional<std::string> Query(const Request& request, std::string_view name);
std::string Param(const Request& request, std::string_view name);

// {"error":"<message>"} with `status`.
Response Error(int status, std::string_view message);
// A JSON body with status 200.
Response JsonBody(std::string body);

// Maps a method and a path to a handler. A pattern is a path whose segments
// may be "{name}", each matching one non-empty segment ("/api/calls/{id}").
// Patterns are tried in the order added.
class Router {
 public:
  void Add(std::string method, std::string pattern, Handler handler);
  // Decides, per request, before the routes; none: every request allowed.
  void SetAccess(AccessHook hook) { access_ = std::move(hook); }

  // The access hook's 401 or 403; the handler's answer; 405 with Allow for
  // a path routed for other methods only (HEAD is routed as GET: the
  // server sends its headers without the body); 404 for a path with no
  // route. A handler that throws answers 500.
  Response Handle(Request request) const;
  // The access hook's refusal of `request` (401 or 403); none: allowed. For
  // what the server answers itself (the live stream, the page's files).
  std::optional<Response> Refusal(const Request& request) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  static bool Match(const Route& route, const std::vector<std::string_view>& path, Fields& params);

  std::vector<Route> routes_;
  AccessHook access_;
};

// A request target ("/api/calls?line=4&q=M%C3%BCller") split into its
// decoded path and query. False for a target that is not an absolute path,
// a bad or NUL percent escape, or a path with a "." or ".." segment (before
// or after decoding): such a request is answered 400.
bool ParseTarget(std::string_view target, std::string& path, Fields& query);

}  // namespace telo::lineserver::http

// The same types for code outside the kit's namespace (the page's files
// live in ::lineserver::web).
namespace lineserver {
namespace http = ::telo::lineserver::http;
}  // namespace lineserver
