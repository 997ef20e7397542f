// Who may change and read over HTTP: the password's file, logins and their
// throttle, sessions and their expiry, and each request's checks, with a
// clock the tests move.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "access/guard.h"
#include "access/password.h"

namespace telo::access {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::seconds;

class TempDir {
 public:
  TempDir()
      : path_(fs::temp_directory_path() / ("access-test." + std::to_string(getpid()) + "." +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Password, StoredOnlyAsAHashTheOwnerAloneMayRead) {
  TempDir dir;
  const fs::path file = PasswordPathBeside(dir / "calls.db");
  EXPECT_EQ(file, dir / "http-password");
  EXPECT_FALSE(LoadPasswordHash(file));
  ::umask(0022);
  SavePasswordHash(file, HashPassword("correct horse"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = FileText(file);
  EXPECT_EQ(text.find("correct horse"), std::string::npos);
  EXPECT_EQ(text.rfind("$argon2id$", 0), 0u) << text;
  const auto hash = LoadPasswordHash(file);
  ASSERT_TRUE(hash);
  EXPECT_TRUE(PasswordMatches(*hash, "correct horse"));
  EXPECT_FALSE(PasswordMatches(*hash, "correct hors"));
  EXPECT_FALSE(PasswordMatches(*hash, "Correct horse"));
  EXPECT_FALSE(PasswordMatches("", "correct horse"));
  // Salted: the same password hashes differently each time.
  EXPECT_NE(HashPassword("correct horse"), HashPassword("correct horse"));

  std::ofstream(file, std::ios::trunc) << "correct horse\n";
  EXPECT_THROW(LoadPasswordHash(file), PasswordError);
}

TEST(Password, ANewPasswordIsChecked) {
  EXPECT_FALSE(CheckNewPassword("x"));
  EXPECT_FALSE(CheckNewPassword("pässwörd with blanks"));
  EXPECT_TRUE(CheckNewPassword(""));
  EXPECT_TRUE(CheckNewPassword("tab\there"));
  EXPECT_TRUE(CheckNewPassword("line\nend"));
  EXPECT_TRUE(CheckNewPassword(std::string(kMaxPassword + 1, 'a')));
  EXPECT_FALSE(CheckNewPassword(std::string(kMaxPassword, 'a')));
}

TEST(Requests, SameOriginAndJson) {
  struct Case {
    const char* origin;
    const char* site;
    bool same;
  };
  const Case cases[] = {
      {"http://box:8080", "", true},
      {"http://BOX:8080", "same-origin", true},
      {"https://box:8080", "", true},
      {"", "same-origin", true},
      {"", "", true},  // no browser
      {"http://evil:8080", "", false},
      {"http://box:8081", "", false},
      {"null", "", false},
      {"", "cross-site", false},
      {"", "same-site", false},
      {"http://box:8080", "cross-site", false},
      {"http://box:8080.evil", "", false},
      {"http://box", "", false},
  };
  for (const Case& c : cases) {
    RequestFacts r;
    r.host = "box:8080";
    r.origin = c.origin;
    r.secFetchSite = c.site;
    EXPECT_EQ(SameOrigin(r), c.same) << "Origin " << c.origin << ", Sec-Fetch-Site " << c.site;
  }
  EXPECT_TRUE(IsJson("application/json"));
  EXPECT_TRUE(IsJson("Application/JSON; charset=utf-8"));
  EXPECT_FALSE(IsJson(""));
  EXPECT_FALSE(IsJson("text/plain"));
  EXPECT_FALSE(IsJson("application/x-www-form-urlencoded"));
  EXPECT_FALSE(IsJson("application/jsonx"));
  EXPECT_EQ(SessionOf("a=1; session=abc; b=2"), "abc");
  EXPECT_EQ(SessionOf("session=abc"), "abc");
  EXPECT_EQ(SessionOf("mysession=abc"), "");
  EXPECT_EQ(SessionOf(""), "");
}

// A guard over a password file, a browser of the page and a moved clock.
class Access : public ::testing::Test {
 protected:
  void SetUp() override { Reset(false); }
  void Reset(bool forReading) {
    guard_ = std::make_unique<Guard>(Guard::Config{dir_ / "http-password", forReading, hours(8)});
  }
  void SetPassword() { SavePasswordHash(dir_ / "http-password", HashPassword("let me in")); }

  RequestFacts Req(const std::string& method, const std::string& path) const {
    RequestFacts r;
    r.method = method;
    r.path = path;
    r.host = "127.0.0.1:8080";
    r.origin = method == "GET" ? "" : "http://127.0.0.1:8080";
    r.secFetchSite = "same-origin";
    r.contentType = method == "GET" ? "" : "application/json";
    r.cookie = cookie_;
    r.address = "192.168.1.20";
    return r;
  }
  // The status of the guard's refusal; 0: allowed.
  int Status(const RequestFacts& r) {
    const auto refused = guard_->Check(r, now_);
    return refused ? refused->status : 0;
  }
  std::string Reason(const RequestFacts& r) {
    const auto refused = guard_->Check(r, now_);
    return refused ? refused->reason : "";
  }
  // Logs in as the page would; the refusal's status, 0 on success.
  int LogIn(const std::string& password, const std::string& address = "192.168.1.20") {
    RequestFacts r = Req("POST", "/api/login");
    r.address = address;
    if (Status(r) != 0) return Status(r);
    auto result = guard_->Login(r, password, now_);
    if (result.refused) return result.refused->status;
    const std::string prefix = std::string(kSessionCookie) + "=";
    EXPECT_EQ(result.setCookie.rfind(prefix, 0), 0u) << result.setCookie;
    cookie_ = result.setCookie.substr(0, result.setCookie.find(';'));
    lastSetCookie_ = result.setCookie;
    return 0;
  }

  TempDir dir_;
  std::unique_ptr<Guard> guard_;
  Clock::time_point now_ = Clock::time_point() + hours(1000);
  std::string cookie_, lastSetCookie_;
};

TEST_F(Access, WithoutAPasswordReadingIsOpenAndChangesSayHowToSetOne) {
  EXPECT_EQ(Status(Req("GET", "/api/calls")), 0);
  EXPECT_EQ(Status(Req("POST", "/api/blacklist")), 403);
  EXPECT_NE(Reason(Req("POST", "/api/blacklist")).find("lineserver set-password"), std::string::npos);
  EXPECT_EQ(Status(Req("DELETE", "/api/names")), 403);
  EXPECT_EQ(LogIn("anything"), 403);
}

TEST_F(Access, AChangeNeedsASessionFromTheRightPassword) {
  SetPassword();
  EXPECT_EQ(Status(Req("POST", "/api/names")), 401);
  EXPECT_EQ(LogIn("let me out"), 401);
  EXPECT_EQ(Status(Req("POST", "/api/names")), 401);
  EXPECT_EQ(LogIn("let me in"), 0);
  for (const char* attribute : {"; HttpOnly", "; SameSite=Strict", "; Path=/"})
    EXPECT_NE(lastSetCookie_.find(attribute), std::string::npos) << lastSetCookie_;
  const std::string id = cookie_.substr(cookie_.find('=') + 1);
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(Status(Req("POST", "/api/names")), 0);
  EXPECT_EQ(Status(Req("PUT", "/api/blacklist")), 0);
  EXPECT_EQ(Status(Req("DELETE", "/api/whitelist")), 0);
  // Another login, another id; a made-up one is none.
  const std::string first = cookie_;
  EXPECT_EQ(LogIn("let me in"), 0);
  EXPECT_NE(cookie_, first);
  cookie_ = "session=" + std::string(64, 'a');
  EXPECT_EQ(Status(Req("POST", "/api/names")), 401);
  cookie_ = first;
  EXPECT_EQ(Status(Req("POST", "/api/names")), 0);
  // Logout ends it.
  const std::string cleared = guard_->Logout(Req("POST", "/api/logout"));
  EXPECT_NE(cleared.find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(Status(Req("POST", "/api/names")), 401);
}

TEST_F(Access, ASessionExpiresWhenIdle) {
  SetPassword();
  ASSERT_EQ(LogIn("let me in"), 0);
  now_ += hours(7);
  EXPECT_EQ(Status(Req("POST", "/api/names")), 0);  // used: another eight hours
  now_ += hours(7);
  EXPECT_EQ(Status(Req("POST", "/api/names")), 0);
  now_ += hours(8);
  EXPECT_EQ(Status(Req("POST", "/api/names")), 401);
  now_ -= hours(1);  // gone, not merely late
  EXPECT_EQ(Status(Req("POST", "/api/names")), 401);
}

TEST_F(Access, WrongPasswordsAreThrottledPerAddress) {
  SetPassword();
  for (int i = 0; i < LoginThrottle::kFree; ++i) EXPECT_EQ(LogIn("guess"), 401) << i;
  EXPECT_EQ(LogIn("guess"), 401);  // the first one past the free ones: a wait after it
  // Even the right password waits now, from this address only.
  EXPECT_EQ(LogIn("let me in"), 429);
  EXPECT_EQ(LogIn("let me in", "192.168.1.21"), 0);
  RequestFacts r = Req("POST", "/api/login");
  const auto waited = guard_->Login(r, "let me in", now_);
  ASSERT_TRUE(waited.refused);
  ASSERT_TRUE(waited.refused->retryAfterSeconds);
  EXPECT_EQ(*waited.refused->retryAfterSeconds, LoginThrottle::kFirstDelay.count());
  now_ += LoginThrottle::kFirstDelay;
  EXPECT_EQ(LogIn("guess"), 401);
  EXPECT_EQ(LogIn("guess"), 429);
  // The wait doubles with each failure.
  now_ += LoginThrottle::kFirstDelay;
  EXPECT_EQ(LogIn("let me in"), 429);
  now_ += LoginThrottle::kFirstDelay;
  EXPECT_EQ(LogIn("let me in"), 0);
  // A good login clears the address.
  EXPECT_EQ(LogIn("guess"), 401);
  EXPECT_EQ(LogIn("let me in"), 0);
}

TEST_F(Access, ACrossSiteChangeIsRefusedEvenWithASession) {
  SetPassword();
  ASSERT_EQ(LogIn("let me in"), 0);
  RequestFacts r = Req("POST", "/api/blacklist");
  r.origin = "http://evil.example";
  r.secFetchSite = "cross-site";
  EXPECT_EQ(Status(r), 403);
  r.origin = "";
  EXPECT_EQ(Status(r), 403);
  r = Req("POST", "/api/login");
  r.origin = "http://evil.example";
  EXPECT_EQ(Status(r), 403);
  r = Req("POST", "/api/logout");
  r.secFetchSite = "cross-site";
  EXPECT_EQ(Status(r), 403);
  // A form's body (what a cross-site page can send without asking) is no
  // change.
  r = Req("POST", "/api/blacklist");
  r.contentType = "application/x-www-form-urlencoded";
  EXPECT_EQ(Status(r), 415);
  r.contentType = "text/plain";
  EXPECT_EQ(Status(r), 415);
}

TEST_F(Access, PasswordForReadingClosesTheApiButNotThePageNorTheLogin) {
  Reset(true);
  EXPECT_EQ(Status(Req("GET", "/api/calls")), 403);  // no password: none may read
  EXPECT_NE(Reason(Req("GET", "/api/calls")).find("set-password"), std::string::npos);
  SetPassword();
  for (const char* path : {"/api/calls", "/api/calls/x", "/api/lines", "/api/names", "/api/events", "/api"})
    EXPECT_EQ(Status(Req("GET", path)), 401) << path;
  for (const char* path : {"/", "/index.html", "/app.js", "/api/login"}) EXPECT_EQ(Status(Req("GET", path)), 0) << path;
  ASSERT_EQ(LogIn("let me in"), 0);
  EXPECT_EQ(Status(Req("GET", "/api/calls")), 0);
  Reset(false);
  cookie_.clear();
  EXPECT_EQ(Status(Req("GET", "/api/calls")), 0);
}

}  // namespace
}  // namespace telo::access
