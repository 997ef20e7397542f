// The HTTP API as a user runs it: the line server program with its history
// and names' files, against the device simulator; the password set with
// set-password, a login, and each name or list change heard in an NCID
// client's next call line; the history of those calls over HTTP.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "http_client.h"
#include "line_client.h"
#include "live/live_json.h"
#include "processes.h"
#include "program_bench.h"

namespace telo::test {
namespace {

using Json = live::Json;

class ApiProgramTest : public ProgramBench {
 protected:
  // The server with its history in the test's folder and HTTP on a port of
  // its choosing, which is kept.
  std::unique_ptr<Process> Start(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{TELO_LINESERVER, "--listen",       "127.0.0.1:0", "--no-relay",
                                  "--device",      Path("dev1"),     "--log",       Path("lineserver.log"),
                                  "--history",     Path("calls.db"), "--http",      "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    auto server = StartServer(args);
    std::smatch port;
    EXPECT_TRUE(WaitFor([&] {
      const std::string log = Log();
      if (!std::regex_search(log, port, std::regex("http listening on 127\\.0\\.0\\.1:([0-9]+)"))) return false;
      http_ = static_cast<uint16_t>(std::stoi(port[1]));
      return true;
    })) << Log();
    return server;
  }
  int SetPassword(const std::string& password) {
    Process p({TELO_LINESERVER, "set-password", "--history", Path("calls.db")}, Path("set-password.out"));
    p.Send(password);  // its first line is taken
    return p.Wait(std::chrono::seconds(60)).value_or(-1);
  }
  HttpAnswer Send(const std::string& method, const std::string& target, const Json& body = nullptr) {
    HttpCall call;
    call.method = method;
    call.target = target;
    call.body = body.is_null() ? "" : live::Dump(body);
    call.cookie = cookie_;
    return Http(http_, call);
  }
  void LogIn(const std::string& password) {
    const HttpAnswer a = Send("POST", "/api/login", Json{{"password", password}});
    ASSERT_EQ(a.status, 204) << a.body;
    const std::string set = a.Header("Set-Cookie");
    cookie_ = set.substr(0, set.find(';'));
    ASSERT_FALSE(cookie_.empty());
  }
  // A missed call from `number` on line 1; its CID line.
  std::string Call(LineClient& client, const std::string& number) {
    const size_t from = client.lines().size();
    devsim_->Send("1.1 callerid " + number);
    devsim_->Send("1.1 ring");
    devsim_->Send("1.1 ringstop");
    const int cid = client.WaitForPrefix("CID: ", from);
    EXPECT_GE(client.WaitForPrefix("END: ", from), 0) << Log();
    return cid < 0 ? "" : client.lines()[static_cast<size_t>(cid)];
  }

  uint16_t http_ = 0;
  std::string cookie_;
};

TEST_F(ApiProgramTest, ANameOrAListGivenOverHttpIsInTheNextCallsNcidLine) {
  StartDevice();
  auto server = Start();
  LineClient client(io_, port_);
  ASSERT_GE(client.WaitForPrefix("300 "), 0) << Log();

  // No password yet: the change says how to set one.
  HttpAnswer a = Send("POST", "/api/names", Json{{"number", "0911111111"}, {"alias", "Dr Who"}});
  EXPECT_EQ(a.status, 403) << a.body;
  EXPECT_NE(a.body.find("lineserver set-password"), std::string::npos) << a.body;
  ASSERT_EQ(SetPassword("office secret"), 0);
  a = Send("POST", "/api/names", Json{{"number", "0911111111"}, {"alias", "Dr Who"}});
  EXPECT_EQ(a.status, 401) << a.body;
  EXPECT_EQ(Send("POST", "/api/login", Json{{"password", "guess"}}).status, 401);
  LogIn("office secret");
  EXPECT_EQ(Log().find("office secret"), std::string::npos);

  a = Send("POST", "/api/names", Json{{"number", "0911111111"}, {"alias", "Dr Who"}});
  ASSERT_EQ(a.status, 201) << a.body;
  const std::string named = Call(client, "0911111111");
  EXPECT_NE(named.find("*NMBR*0911111111*MESG*NONE*NAME*Dr Who*"), std::string::npos) << named;

  a = Send("POST", "/api/blacklist", Json{{"entry", "^0966"}});
  ASSERT_EQ(a.status, 201) << a.body;
  const std::string marked = Call(client, "0966123456");
  EXPECT_NE(marked.find("*BLACKLISTED*YES*"), std::string::npos) << marked;
  a = Send("POST", "/api/whitelist", Json{{"entry", "0966123456"}});
  ASSERT_EQ(a.status, 201) << a.body;
  const std::string taken = Call(client, "0966123456");
  EXPECT_EQ(taken.find("BLACKLISTED"), std::string::npos) << taken;
  a = Send("DELETE", "/api/names", Json{{"type", "NAMEDEP"}, {"number", "0911111111"}});
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string plain = Call(client, "0911111111");
  EXPECT_EQ(plain.find("Dr Who"), std::string::npos) << plain;

  // The history over HTTP, newest first, searched and by id.
  a = Send("GET", "/api/calls?q=0966");
  ASSERT_EQ(a.status, 200) << a.body;
  const Json page = Json::parse(a.body);
  ASSERT_EQ(page["calls"].size(), 2u) << a.body;
  EXPECT_EQ(page["calls"][0]["blacklisted"], false);
  EXPECT_EQ(page["calls"][1]["blacklisted"], true);
  const std::string id = page["calls"][1]["id"];
  a = Send("GET", "/api/calls/" + id);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Json::parse(a.body)["number"], "0966123456");
  a = Send("GET", "/api/calls.csv?line=1");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(std::count(a.body.begin(), a.body.end(), '\n'), 5) << a.body;  // the header and four calls
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << Log();
}

TEST_F(ApiProgramTest, PasswordForReadingClosesTheHistory) {
  ASSERT_EQ(SetPassword("office secret"), 0);
  StartDevice();
  auto server = Start({"--http-password-for-reading"});
  for (const char* target : {"/api/calls", "/api/calls.csv", "/api/names", "/api/lines", "/api/events"})
    EXPECT_EQ(Send("GET", target).status, 401) << target;
  // The page itself loads, to ask for the password.
  EXPECT_EQ(Send("GET", "/").status, 200);
  LogIn("office secret");
  for (const char* target : {"/api/calls", "/api/calls.csv", "/api/names", "/api/lines"})
    EXPECT_EQ(Send("GET", target).status, 200) << target;
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << Log();
}

}  // namespace
}  // namespace telo::test
