#include "http/exchange.h"

#include <exception>

#include "live/live_json.h"

namespace telo::lineserver::http {
namespace {

std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t at = 1;  // after the leading '/'
  while (at <= path.size()) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    segments.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return segments;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; '+' is a space in a query only.
bool Decode(std::string_view text, bool query, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return false;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return false;
      const char decoded = static_cast<char>(high * 16 + low);
      if (decoded == '\0') return false;
      out.push_back(decoded);
      i += 2;
    } else if (c == '+' && query) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

bool Walks(std::string_view path) {
  for (std::string_view s : Segments(path))
    if (s == "." || s == "..") return true;
  return false;
}

std::optional<std::string> First(const Fields& fields, std::string_view name) {
  for (const auto& [key, value] : fields)
    if (key == name) return value;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Query(const Request& request, std::string_view name) { return First(request.query, name); }

std::string Param(const Request& request, std::string_view name) { return First(request.params, name).value_or(""); }

Response Error(int status, std::string_view message) {
  Response r;
  r.status = status;
  r.body = live::Dump(live::Json{{"error", message}});
  return r;
}

Response JsonBody(std::string body) {
  Response r;
  r.body = std::move(body);
  return r;
}

bool ParseTarget(std::string_view target, std::string& path, Fields& query) {
  if (target.empty() || target.front() != '/') return false;
  const size_t mark = target.find('?');
  const std::string_view rawPath = target.substr(0, mark);
  // Backslashes walk on Windows' file names: no path of ours has one.
  if (rawPath.find('\\') != std::string_view::npos || Walks(rawPath)) return false;
  if (!Decode(rawPath, false, path) || path.find('\\') != std::string::npos || Walks(path)) return false;
  query.clear();
  if (mark == std::string_view::npos) return true;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::string key;
    std::string value;
    if (!Decode(pair.substr(0, eq), true, key)) return false;
    if (eq != std::string_view::npos && !Decode(pair.substr(eq + 1), true, value)) return false;
    query.emplace_back(std::move(key), std::move(value));
  }
  return true;
}

void Router::Add(std::string method, std::string pattern, Handler handler) {
  Route route{std::move(method), {}, std::move(handler)};
  for (std::string_view s : Segments(pattern)) route.segments.emplace_back(s);
  routes_.push_back(std::move(route));
}

bool Router::Match(const Route& route, const std::vector<std::string_view>& path, Fields& params) {
  if (route.segments.size() != path.size()) return false;
  params.clear();
  for (size_t i = 0; i < path.size(); ++i) {
    const std::string& want = route.segments[i];
    if (want.size() > 2 && want.front() == '{' && want.back() == '}') {
      if (path[i].empty()) return false;
      params.emplace_back(want.substr(1, want.size() - 2), std::string(path[i]));
    } else if (want != path[i]) {
      return false;
    }
  }
  return true;
}

Response Router::Handle(Request request) const {
  if (access_) {
    const Access access = access_(request);
    if (access == Access::kUnauthorized) return Error(401, "a password is needed: log in first");
    if (access == Access::kForbidden) return Error(403, "not allowed");
  }
  const std::vector<std::string_view> path = Segments(request.path);
  // HEAD is GET's answer, sent without its body by the server.
  const bool head = request.method == "HEAD";
  std::string allow;
  for (const Route& route : routes_) {
    Fields params;
    if (!Match(route, path, params)) continue;
    if (route.method != request.method && !(head && route.method == "GET")) {
      if (allow.find(route.method) == std::string::npos) allow += (allow.empty() ? "" : ", ") + route.method;
      continue;
    }
    request.params = std::move(params);
    Response response;
    try {
      response = route.handler(request);
    } catch (const std::exception&) {
      return Error(500, "the server failed to answer");
    }
    return response;
  }
  if (!allow.empty()) {
    Response r = Error(405, "method not allowed");
    r.headers.emplace_back("Allow", allow);
    return r;
  }
  return Error(404, "no such resource");
}

}  // namespace telo::lineserver::http
