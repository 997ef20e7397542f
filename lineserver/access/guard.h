#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "access/sessions.h"

// Who may do what over HTTP, beyond the allow list (which the server checks
// first): reading is open unless --http-password-for-reading; every change
// needs a session from a login with the administrator's password and must
// come from the page's own origin with a JSON body.
namespace telo::access {

inline constexpr const char* kSessionCookie = "session";

// What the guard looks at in a request; the header values as they came
// (empty: absent).
struct RequestFacts {
  std::string method;  // GET, POST ...
  std::string path;    // without the query
  std::string host, origin, secFetchSite, contentType, cookie;
  std::string address;  // the peer's, for the login throttle
};

// Refused: the status and why, said so that the user knows what to do.
struct Refusal {
  int status = 403;
  std::string reason;
  std::optional<int> retryAfterSeconds;  // 429
};

// The session id in a Cookie header's value; empty: none.
std::string SessionOf(const std::string& cookieHeader);
// Did the request come from a page of this server, or from no browser? A
// browser names the page's origin in Origin (every browser on every POST,
// PUT and DELETE) or tells Sec-Fetch-Site; one that names another origin,
// or "null", or says cross-site or same-site, is refused. A request with
// neither header comes from no browser (curl, a CRM), which a cross-site
// page cannot make send its user's cookie.
bool SameOrigin(const RequestFacts& request);
// Is `contentType` JSON ("application/json", parameters allowed)?
bool IsJson(const std::string& contentType);

class Guard {
 public:
  struct Config {
    std::filesystem::path passwordFile;
    bool passwordForReading = false;
    Clock::duration idle = std::chrono::hours(8);
  };
  explicit Guard(Config config) : config_(std::move(config)), sessions_(config_.idle) {}

  // None: the request may go on to its route. Login and logout are
  // checked here too (origin, JSON); their routes call Login and Logout.
  std::optional<Refusal> Check(const RequestFacts& request, Clock::time_point now);

  // The password's check; on success the Set-Cookie value of a new
  // session. The password is wiped before this returns.
  struct LoginResult {
    std::optional<Refusal> refused;
    std::string setCookie;
  };
  LoginResult Login(const RequestFacts& request, std::string password, Clock::time_point now);
  // Ends the request's session (if any); the Set-Cookie value that clears
  // the browser's cookie.
  std::string Logout(const RequestFacts& request);

  // Is a password set? (read from the file each time: set-password takes
  // effect without a restart). Throws PasswordError for a file that is
  // there and cannot be used.
  bool PasswordSet() const;

 private:
  bool HasSession(const RequestFacts& request, Clock::time_point now);

  Config config_;
  Sessions sessions_;
  LoginThrottle throttle_;
};

// What a refused change says when no password is set.
inline constexpr const char* kNoPasswordReason =
    "no administrator password is set: changes are refused until one is set on the server with "
    "`lineserver set-password`";

}  // namespace telo::access
