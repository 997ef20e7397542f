#include "http/exchange.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace telo::lineserver::http {
namespace {

Request Get(std::string path, std::string method = "GET") {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  return r;
}

Router Routes() {
  Router router;
  router.Add("GET", "/api/lines", [](const Request&) { return JsonBody("lines"); });
  router.Add("GET", "/api/lines/{n}", [](const Request& r) { return JsonBody("line " + Param(r, "n")); });
  router.Add("GET", "/api/calls/{id}", [](const Request& r) { return JsonBody("call " + Param(r, "id")); });
  router.Add("DELETE", "/api/names/{number}", [](const Request& r) { return JsonBody("gone " + Param(r, "number")); });
  router.Add("PUT", "/api/names/{number}", [](const Request& r) { return JsonBody("put " + Param(r, "number")); });
  router.Add("GET", "/api/fails", [](const Request&) -> Response { throw std::runtime_error("disk"); });
  return router;
}

TEST(Router, MapsMethodAndPathToTheirHandler) {
  const Router router = Routes();
  struct Case {
    Request request;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {Get("/api/lines"), 200, "lines"},
      {Get("/api/lines/4"), 200, "line 4"},
      {Get("/api/calls/6f1c"), 200, "call 6f1c"},
      {Get("/api/names/0711", "DELETE"), 200, "gone 0711"},
      {Get("/api/names/0711", "PUT"), 200, "put 0711"},
      // HEAD is answered as GET (the server leaves the body out).
      {Get("/api/lines", "HEAD"), 200, "lines"},
      {Get("/api/lines/"), 404, R"({"error":"no such resource"})"},
      {Get("/api/lines/4/5"), 404, R"({"error":"no such resource"})"},
      {Get("/api/line"), 404, R"({"error":"no such resource"})"},
      {Get("/api/fails"), 500, R"({"error":"the server failed to answer"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.method + " " + c.request.path);
    const Response r = router.Handle(c.request);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.contentType, "application/json");
  }
  const Response wrong = router.Handle(Get("/api/names/0711", "POST"));
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.headers, (Fields{{"Allow", "DELETE, PUT"}}));
}

TEST(Router, TheAccessHookDecidesBeforeAnyHandler) {
  Router router;
  int ran = 0;
  router.Add("GET", "/api/lines", [&](const Request&) {
    ++ran;
    return JsonBody("{}");
  });
  router.Add("POST", "/api/names", [&](const Request&) {
    ++ran;
    return JsonBody("{}");
  });
  router.SetAccess([](const Request& r) {
    if (r.method == "GET") return Access::kAllow;
    return r.cookie == "session=good" ? Access::kAllow : r.cookie.empty() ? Access::kUnauthorized : Access::kForbidden;
  });
  EXPECT_EQ(router.Handle(Get("/api/lines")).status, 200);
  Request post = Get("/api/names", "POST");
  EXPECT_EQ(router.Handle(post).status, 401);
  post.cookie = "session=bad";
  EXPECT_EQ(router.Handle(post).status, 403);
  EXPECT_EQ(ran, 1);
  post.cookie = "session=good";
  EXPECT_EQ(router.Handle(post).status, 200);
  EXPECT_EQ(ran, 2);
  // Also for a path that has no route: the hook sees every request.
  EXPECT_EQ(router.Handle(Get("/nowhere", "POST")).status, 401);
}

TEST(ParseTarget, DecodesPathAndQuery) {
  std::string path;
  Fields query;
  ASSERT_TRUE(ParseTarget("/api/calls?line=4&q=M%C3%BCller+Ann&answered&&to=", path, query));
  EXPECT_EQ(path, "/api/calls");
  EXPECT_EQ(query, (Fields{{"line", "4"}, {"q", "M\xC3\xBCller Ann"}, {"answered", ""}, {"to", ""}}));
  ASSERT_TRUE(ParseTarget("/a%20b+c", path, query));
  EXPECT_EQ(path, "/a b+c");
  EXPECT_TRUE(query.empty());
  ASSERT_TRUE(ParseTarget("/", path, query));
  EXPECT_EQ(path, "/");
  ASSERT_TRUE(ParseTarget("/app.js", path, query));
}

TEST(ParseTarget, RefusesWalksAndBadEscapes) {
  const char* const bad[] = {
      "",
      "api/lines",
      "http://example.org/",
      "*",
      "/../etc/passwd",
      "/static/../../x",
      "/static/..",
      "/./x",
      "/%2e%2e/x",
      "/%2E%2e/secret",
      "/a/%2e",
      "/a\\..\\b",
      "/a%5c..%5cb",
      "/a%",
      "/a%4",
      "/a%zz",
      "/a%00b",
      "/x?q=%",
      "/x?q=%g1",
      "/x?q=%00",
  };
  for (const char* target : bad) {
    std::string path;
    Fields query;
    EXPECT_FALSE(ParseTarget(target, path, query)) << target;
  }
}

}  // namespace
}  // namespace telo::lineserver::http
