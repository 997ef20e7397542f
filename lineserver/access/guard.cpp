#include "access/guard.h"

#include "access/password.h"
#include "text/ascii.h"

namespace telo::access {
namespace {

bool IsChange(const std::string& method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

// The page's own files: everything outside the API.
bool IsPageFile(const std::string& path) { return path != "/api" && path.rfind("/api/", 0) != 0; }

Refusal Refuse(int status, std::string reason) { return {status, std::move(reason), std::nullopt}; }

Refusal NeedSession() { return Refuse(401, "log in first: POST /api/login with the administrator's password"); }

}  // namespace

std::string SessionOf(const std::string& cookieHeader) {
  size_t at = 0;
  while (at <= cookieHeader.size()) {
    const size_t end = std::min(cookieHeader.find(';', at), cookieHeader.size());
    const std::string pair = text::TrimBlanks(cookieHeader.substr(at, end - at));
    const size_t equals = pair.find('=');
    if (equals != std::string::npos && pair.substr(0, equals) == kSessionCookie) return pair.substr(equals + 1);
    at = end + 1;
  }
  return "";
}

bool SameOrigin(const RequestFacts& request) {
  const std::string site = text::AsciiLower(text::TrimBlanks(request.secFetchSite));
  if (!site.empty() && site != "same-origin") return false;
  const std::string origin = text::AsciiLower(text::TrimBlanks(request.origin));
  if (origin.empty()) return true;
  const std::string host = text::AsciiLower(text::TrimBlanks(request.host));
  for (const char* scheme : {"http://", "https://"})
    if (!host.empty() && origin == scheme + host) return true;
  return false;
}

bool IsJson(const std::string& contentType) {
  const std::string type = text::AsciiLower(text::TrimBlanks(contentType.substr(0, contentType.find(';'))));
  return type == "application/json";
}

bool Guard::PasswordSet() const { return LoadPasswordHash(config_.passwordFile).has_value(); }

bool Guard::HasSession(const RequestFacts& request, Clock::time_point now) {
  const std::string id = SessionOf(request.cookie);
  return !id.empty() && sessions_.Use(id, now);
}

std::optional<Refusal> Guard::Check(const RequestFacts& request, Clock::time_point now) {
  const bool login = request.path == "/api/login";
  const bool logout = request.path == "/api/logout";
  if (!IsChange(request.method)) {
    if (!config_.passwordForReading || IsPageFile(request.path) || login) return std::nullopt;
    if (HasSession(request, now)) return std::nullopt;
    if (!PasswordSet())
      return Refuse(403,
                    "the history is private (--http-password-for-reading) and no administrator password is "
                    "set: set one on the server with `lineserver set-password`");
    return NeedSession();
  }
  if (!SameOrigin(request)) return Refuse(403, "refused: a change must come from this server's own page");
  if (logout) return std::nullopt;
  if (!IsJson(request.contentType)) return Refuse(415, "a change takes a JSON body (Content-Type: application/json)");
  if (login) return std::nullopt;
  if (!PasswordSet()) return Refuse(403, kNoPasswordReason);
  if (!HasSession(request, now)) return NeedSession();
  return std::nullopt;
}

Guard::LoginResult Guard::Login(const RequestFacts& request, std::string password, Clock::time_point now) {
  LoginResult result;
  const auto hash = LoadPasswordHash(config_.passwordFile);
  if (!hash) {
    Wipe(password);
    result.refused = Refuse(403, kNoPasswordReason);
    return result;
  }
  if (const auto wait = throttle_.Wait(request.address, now)) {
    Wipe(password);
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(*wait).count();
    result.refused = Refusal{429, "too many wrong passwords: try again in " + std::to_string(seconds) + " s",
                             static_cast<int>(seconds)};
    return result;
  }
  const bool good = PasswordMatches(*hash, password);
  Wipe(password);
  if (!good) {
    throttle_.Failed(request.address, now);
    result.refused = Refuse(401, "wrong password");
    return result;
  }
  throttle_.Succeeded(request.address);
  result.setCookie = std::string(kSessionCookie) + "=" + sessions_.Create(now) + "; HttpOnly; SameSite=Strict; Path=/";
  return result;
}

std::string Guard::Logout(const RequestFacts& request) {
  if (const std::string id = SessionOf(request.cookie); !id.empty()) sessions_.End(id);
  return std::string(kSessionCookie) + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0";
}

}  // namespace telo::access
