#include "http/http_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_bench.h"

namespace telo::lineserver::http::testing {
namespace {

live::Json JsonOf(const std::string& answer) { return live::Json::parse(BodyOf(answer)); }

bool HasHeader(const std::string& answer, const std::string& line) {
  const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
  return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST(HttpServer, TheBoardsRoutesAnswerFromTheBoard) {
  HttpBench bench;
  ASSERT_TRUE(bench.started);
  std::string lines = bench.Get("/api/lines");
  ASSERT_EQ(StatusOf(lines), 200) << lines;
  EXPECT_TRUE(HasHeader(lines, "Content-Type: application/json")) << lines;
  EXPECT_TRUE(HasHeader(lines, "Cache-Control: no-store")) << lines;
  EXPECT_TRUE(HasHeader(lines, "X-Content-Type-Options: nosniff")) << lines;
  EXPECT_TRUE(HasHeader(lines, "X-Frame-Options: DENY")) << lines;
  EXPECT_TRUE(HasHeader(lines, "Referrer-Policy: no-referrer")) << lines;
  EXPECT_NE(lines.find("\r\nContent-Security-Policy: default-src 'self'; script-src 'self';"), std::string::npos);
  live::Json json = JsonOf(lines);
  ASSERT_EQ(json["lines"].size(), 6u);
  EXPECT_EQ(json["lines"][0]["state"], "idle");
  EXPECT_EQ(json["lines"][5]["serial"], "B200");

  // A call rings on line 2: the board's mirror on the server's loop shows it.
  bench.Frames(0, 1, "SS21555XSS221X");
  ASSERT_TRUE(WaitFor([&] { return JsonOf(bench.Get("/api/lines"))["lines"][1]["state"] == "ringing"; }));
  json = JsonOf(bench.Get("/api/lines"))["lines"][1];
  EXPECT_EQ(json["call"]["number"], "555");
  EXPECT_EQ(json["call"]["rings"], 1);

  const std::string two = bench.Get("/api/lines/2");
  ASSERT_EQ(StatusOf(two), 200) << two;
  json = JsonOf(two);
  EXPECT_EQ(json["line"], 2);
  EXPECT_EQ(json["state"], "ringing");
  EXPECT_EQ(json["last_call"]["id"], "last-of-2");
  EXPECT_EQ(json["last_call"]["ending"], "missed");
  EXPECT_TRUE(JsonOf(bench.Get("/api/lines/3"))["last_call"].is_null());
  EXPECT_EQ(StatusOf(bench.Get("/api/lines/99")), 404);
  for (const char* bad : {"/api/lines/x", "/api/lines/-1", "/api/lines/02", "/api/lines/9999999"})
    EXPECT_EQ(StatusOf(bench.Get(bad)), 400) << bad;

  const std::string devices = bench.Get("/api/devices");
  ASSERT_EQ(StatusOf(devices), 200);
  json = JsonOf(devices);
  ASSERT_EQ(json["devices"].size(), 2u);
  EXPECT_EQ(json["devices"][0]["serial"], "A100");
  EXPECT_EQ(json["devices"][0]["lines"], live::Json::parse("[1,2,3,4]"));
  EXPECT_EQ(json["devices"][0]["state"], "present");
  EXPECT_EQ(json["clients"], live::Json::parse(R"({"ncid":3,"relay":1})"));
}

TEST(HttpServer, ThePageIsServedWithItsTypeAndOtherPathsAreNotFound) {
  HttpBench bench;
  const std::string page = bench.Get("/");
  ASSERT_EQ(StatusOf(page), 200) << page;
  EXPECT_TRUE(HasHeader(page, "Content-Type: text/html; charset=utf-8")) << page;
  EXPECT_TRUE(HasHeader(page, "Cache-Control: no-cache")) << page;
  EXPECT_TRUE(HasHeader(page, "X-Content-Type-Options: nosniff")) << page;
  EXPECT_EQ(BodyOf(page), "<!doctype html><title>board</title>");
  const std::string none = bench.Get("/nothing.js");
  EXPECT_EQ(StatusOf(none), 404);
  EXPECT_TRUE(HasHeader(none, "Content-Type: application/json")) << none;
  // HEAD: the headers of GET, no body.
  Connection head(bench.port);
  head.Send("HEAD / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  const std::string answer = head.ReadAll();
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  EXPECT_TRUE(HasHeader(answer, "Content-Length: 35")) << answer;
  EXPECT_EQ(BodyOf(answer), "");
}

// Each bad request has its status and its connection closed; the server
// answers the next client as before.
TEST(HttpServer, BadRequestsAreAnsweredAndCloseOnlyTheirConnection) {
  HttpOptions options;
  options.maxHeaderBytes = 4096;
  options.maxBodyBytes = 1024;
  HttpBench bench(options, [](Router& router) {
    router.Add("POST", "/api/echo", [](const Request& r) { return JsonBody(r.body); });
  });
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
      {"a bad version", "GET / HTTP/7\r\n\r\n", 400},
      {"a header without a colon", "GET /api/lines HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"a bad length", "POST /api/echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: ten\r\n\r\n", 400},
      {"headers too large",
       "GET /api/lines HTTP/1.1\r\nHost: localhost\r\nX-Fill: " + std::string(5000, 'a') + "\r\n\r\n", 431},
      {"a body too large, by its length",
       "POST /api/echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'b'), 413},
      {"a body too large, chunked",
       "POST /api/echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" +
           std::string(2048, 'c') + "\r\n0\r\n\r\n",
       413},
      {"a walk out of the tree", "GET /../../etc/passwd HTTP/1.1\r\nHost: localhost\r\n\r\n", 400},
      {"an encoded walk", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: localhost\r\n\r\n", 400},
      {"a backslash walk", "GET /..%5c..%5cwin.ini HTTP/1.1\r\nHost: localhost\r\n\r\n", 400},
      {"an absolute target", "GET http://elsewhere/ HTTP/1.1\r\nHost: localhost\r\n\r\n", 400},
      {"a NUL in the path", "GET /a%00b HTTP/1.1\r\nHost: localhost\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection bad(bench.port);
    bad.Send(c.bytes);
    const std::string answer = bad.ReadAll();  // to the server's close
    EXPECT_EQ(StatusOf(answer), c.status) << answer;
    EXPECT_TRUE(HasHeader(answer, "Content-Type: application/json")) << answer;
    EXPECT_TRUE(HasHeader(answer, "X-Content-Type-Options: nosniff")) << answer;
  }
  // A body within the limit is served, and so is the next client.
  Connection good(bench.port);
  good.Send("POST /api/echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
  const std::string echoed = good.ReadAnswer();
  EXPECT_EQ(StatusOf(echoed), 200) << echoed;
  EXPECT_EQ(BodyOf(echoed), "{\"a\":1}");
  // The same connection serves a second request.
  good.Send("GET /api/lines HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(StatusOf(good.ReadAnswer()), 200);
}

// A page of another site whose name was made to point here (DNS rebinding)
// reads nothing, neither the API nor the page nor the live stream: only an
// address, localhost or a name the server is known by is served.
TEST(HttpServer, ARequestForAHostThisServerIsNotKnownByIsRefused) {
  HttpOptions options;
  options.hostNames = {"Reception-PC"};
  HttpBench bench(options);
  struct Case {
    const char* host;
    int status;
  };
  const Case cases[] = {
      {"evil.example", 403},
      {"evil.example:8080", 403},
      {"127.0.0.1.evil.example", 403},
      {"localhost.evil.example", 403},
      {"[evil.example]", 403},
      {"[::1", 403},
      {"reception-pc.evil.example", 403},
      {"127.0.0.1:8080", 200},
      {"[::1]:8080", 200},
      {"localhost", 200},
      {"app.localhost:8080", 200},
      {"reception-pc:8080", 200},
      {"RECEPTION-PC.", 200},
  };
  for (const Case& c : cases) {
    for (const char* path : {"/api/lines", "/", "/api/events"}) {
      if (c.status == 200 && std::string(path) == "/api/events") continue;  // a stream does not end
      SCOPED_TRACE(std::string(c.host) + " " + path);
      Connection client(bench.port);
      client.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n");
      const std::string answer = client.ReadAll();
      EXPECT_EQ(StatusOf(answer), c.status) << answer;
    }
  }
}

// A client that sends half a request and then nothing is closed at the
// time limit; another client meanwhile is served at once.
TEST(HttpServer, ASlowClientIsClosedAtTheTimeLimit) {
  HttpOptions options;
  options.requestTime = std::chrono::milliseconds(300);
  HttpBench bench(options);
  Connection slow(bench.port);
  slow.Send("GET /api/lines HTTP/1.1\r\nHost: localhost\r\nX-Slow: ");
  EXPECT_EQ(StatusOf(bench.Get("/api/lines")), 200);
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(slow.ReadAll(), "");  // closed without an answer, well before the client's own 10 s
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& line : bench.log.lines())
      if (line.find("request not complete in time") != std::string::npos) return true;
    return false;
  }));
}

// The live stream: a snapshot first, then each change in the board's
// order; a reconnect starts again from a snapshot of the state now.
TEST(HttpServer, TheLiveStreamGivesASnapshotThenTheChangesInOrder) {
  HttpBench bench;
  Connection stream(bench.port);
  stream.Send("GET /api/events HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\n\r\n");
  ASSERT_TRUE(stream.ReadUntil("\r\n\r\n"));
  const std::string head = stream.buffer().substr(0, stream.buffer().find("\r\n\r\n") + 4);
  EXPECT_EQ(StatusOf(head), 200) << head;
  EXPECT_TRUE(HasHeader(head, "Content-Type: text/event-stream")) << head;
  EXPECT_TRUE(HasHeader(head, "Cache-Control: no-store")) << head;
  std::string event = stream.NextEvent();
  ASSERT_TRUE(event.starts_with("snapshot\n")) << event;
  live::Json snapshot = live::Json::parse(event.substr(9));
  EXPECT_EQ(snapshot["lines"].size(), 6u);
  EXPECT_EQ(snapshot["devices"].size(), 2u);
  ASSERT_TRUE(WaitFor([&] { return bench.server.StreamCount() == 1; }));

  bench.Frames(0, 1, "SS31777X");
  bench.Frames(1, 1, "SS321X");
  bench.Frames(1, 1, "SS341X");
  std::vector<std::string> heard;
  for (int i = 0; i < 7; ++i) {
    event = stream.NextEvent();
    ASSERT_FALSE(event.empty()) << "the stream ended after " << i << " events";
    const live::Json data = live::Json::parse(event.substr(event.find('\n') + 1));
    const std::string kind = event.substr(0, event.find('\n'));
    heard.push_back(
        kind == "call" ? "call " + data["event_type"].get<std::string>() + " " + data["number"].get<std::string>()
                       : kind + " " + std::to_string(data["line"].get<int>()) + " " + data["state"].get<std::string>());
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"line 3 ringing", "call incoming 777", "line 3 ringing", "call ring 777",
                                             "line 3 ringing", "call answered 777", "line 3 offhook"}));

  // The browser goes away; its stream ends with it.
  stream.socket().close();
  ASSERT_TRUE(WaitFor([&] { return bench.server.StreamCount() == 0; }));
  Connection again(bench.port);
  again.Send("GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  event = again.NextEvent();
  ASSERT_TRUE(event.starts_with("snapshot\n")) << event;
  snapshot = live::Json::parse(event.substr(9));
  EXPECT_EQ(snapshot["lines"][2]["state"], "offhook");
  EXPECT_EQ(snapshot["lines"][2]["call"]["number"], "777");
}

// A quiet stream gets a comment line at every keep-alive interval, and
// stays open.
TEST(HttpServer, AQuietStreamIsKeptAliveByComments) {
  HttpOptions options;
  options.keepAlive = std::chrono::milliseconds(50);
  HttpBench bench(options);
  Connection stream(bench.port);
  stream.Send("GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_TRUE(stream.NextEvent().starts_with("snapshot\n"));
  ASSERT_TRUE(stream.ReadUntil("\n\n: keep-alive\n\n: keep-alive\n\n")) << stream.buffer();
  EXPECT_EQ(bench.server.StreamCount(), 1u);
}

// A stream whose browser reads nothing is closed once its queue is full;
// the server goes on answering.
TEST(HttpServer, AStreamThatCannotKeepUpIsClosed) {
  HttpOptions options;
  options.streamQueueBytes = 64 * 1024;
  HttpBench bench(options);
  Connection stuck(bench.port, 4096);
  stuck.Send("GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_TRUE(WaitFor([&] { return bench.server.StreamCount() == 1; }));
  const std::string big(4000, 'x');
  ASSERT_TRUE(WaitFor([&] {
    bench.OnLoop([&] {
      for (int i = 0; i < 100; ++i) bench.server.Publish("line", "\"" + big + "\"");
      return 0;
    });
    return bench.server.StreamCount() == 0;
  }));
  EXPECT_EQ(StatusOf(bench.Get("/api/lines")), 200);
  bool logged = false;
  for (const std::string& line : bench.log.lines()) logged = logged || line.find("too slow") != std::string::npos;
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace telo::lineserver::http::testing
