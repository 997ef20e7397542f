// The history over HTTP: the filters and pages of GET /api/calls as query
// parameters, one call by its id, the CSV of a filter, and every parameter
// that breaks its rule answered 400 with the reason.

#include <sstream>

#include "api_rig.h"
#include "history/csv_export.h"

namespace telo::lineserver::api::test {
namespace {

using calls::CallDirection;
using calls::CallEnd;

void Store(history::CallStore& store, const std::string& id, int line, bool outgoing, bool answered,
           const std::string& start, const std::string& number, const std::string& name) {
  history::StoredCall c;
  c.call.id = id;
  c.call.line = line;
  c.call.label = "0" + std::to_string(line);
  c.call.serial = "PK-1";
  c.call.deviceLine = line;
  c.call.direction = outgoing ? CallDirection::kOutgoing : CallDirection::kIncoming;
  c.call.number = number;
  c.name = c.call.name = name;
  c.call.firstSign = *history::ParseTime(start);
  c.answered = answered;
  c.call.answer = c.call.firstSign;
  c.call.answer.second += 4;
  c.call.end = c.call.firstSign;
  c.call.end.minute += 1;
  c.call.rings = 2;
  c.call.talkSeconds = answered ? 56 : 0;
  c.call.ending = outgoing ? CallEnd::kOutgoing : answered ? CallEnd::kAnswered : CallEnd::kMissed;
  store.Put(c, false);
}

class CallsApi : public ::testing::Test {
 protected:
  void SetUp() override {
    Store(*rig.store, "a", 1, false, true, "2027-01-01 09:00:00", "0911222333", "ALICE");
    Store(*rig.store, "b", 2, false, false, "2027-01-01 10:00:00", "0944555666", "");
    Store(*rig.store, "c", 1, true, true, "2027-01-02 08:30:00", "0911222333", "alice");
    Store(*rig.store, "d", 4, false, false, "2027-01-02 12:00:00", "0800123456", "<script>alert(1)</script>");
    Store(*rig.store, "e", 4, false, true, "2027-01-03 07:00:00", "0944555666", "50% \"OFF\"");
  }
  std::vector<std::string> Ids(const std::string& target) {
    const http::Response r = rig.Send("GET", target);
    EXPECT_EQ(r.status, 200) << target << ": " << r.body;
    std::vector<std::string> ids;
    const Json json = Parse(r);
    if (!json.is_object() || !json["calls"].is_array()) return {"not a page: " + r.body};
    for (const auto& call : json["calls"]) ids.push_back(call["id"].get<std::string>());
    return ids;
  }
  Rig rig;
};

TEST_F(CallsApi, TheFiltersAsQueryParameters) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"/api/calls", {"e", "d", "c", "b", "a"}},
      {"/api/calls?line=4", {"e", "d"}},
      {"/api/calls?direction=outgoing", {"c"}},
      {"/api/calls?direction=incoming&answered=false", {"d", "b"}},
      {"/api/calls?answered=true&line=1", {"c", "a"}},
      {"/api/calls?from=2027-01-02", {"e", "d", "c"}},
      {"/api/calls?to=2027-01-02", {"d", "c", "b", "a"}},
      {"/api/calls?from=2027-01-01T09:30:00&to=2027-01-02T09:00:00", {"c", "b"}},
      {"/api/calls?q=ALICE", {"c", "a"}},
      {"/api/calls?q=555", {"e", "b"}},
      {"/api/calls?q=%25", {"e"}},
      {"/api/calls?q=%22OFF%22", {"e"}},
      {"/api/calls?q=%3Cscript%3E", {"d"}},
      {"/api/calls?q=", {"e", "d", "c", "b", "a"}},
      {"/api/calls?q=_", {}},
  };
  for (const auto& [target, ids] : cases) EXPECT_EQ(Ids(target), ids) << target;
}

TEST_F(CallsApi, PagesFollowTheNextCursor) {
  std::vector<std::string> all;
  std::string target = "/api/calls?limit=2";
  for (int pages = 0; pages < 10; ++pages) {
    const Json page = Parse(rig.Send("GET", target));
    ASSERT_TRUE(page.is_object());
    ASSERT_LE(page["calls"].size(), 2u);
    for (const auto& call : page["calls"]) all.push_back(call["id"].get<std::string>());
    if (page["next"].is_null()) break;
    target = "/api/calls?limit=2&before=" + page["next"].get<std::string>();
  }
  EXPECT_EQ(all, (std::vector<std::string>{"e", "d", "c", "b", "a"}));
  // A page of all of them says there is no next one.
  EXPECT_TRUE(Parse(rig.Send("GET", "/api/calls?limit=5"))["next"].is_null());
  EXPECT_FALSE(Parse(rig.Send("GET", "/api/calls?limit=4"))["next"].is_null());
}

TEST_F(CallsApi, EachBadParameterIsRefusedWithItsReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"line=0", "line"},
      {"line=x", "line"},
      {"line=4x", "line"},
      {"direction=sideways", "direction"},
      {"answered=yes", "answered"},
      {"from=2027-13-01", "from"},
      {"to=yesterday", "to"},
      {"limit=0", "limit"},
      {"limit=501", "limit"},
      {"limit=-1", "limit"},
      {"before=12345", "before"},
      {"q=a%01b", "q"},
      {"q=%FF%FE", "q"},
      {"color=red", "color"},
  };
  for (const auto& [query, field] : cases) {
    const http::Response r = rig.Send("GET", std::string("/api/calls?") + query);
    EXPECT_EQ(r.status, 400) << query;
    const Json error = Parse(r);
    ASSERT_TRUE(error.is_object()) << r.body;
    EXPECT_NE(error["error"].get<std::string>().find(field), std::string::npos) << query << ": " << r.body;
  }
  const std::string tooLong = "/api/calls?q=" + std::string(257, 'a');
  EXPECT_EQ(rig.Send("GET", tooLong).status, 400);
  EXPECT_EQ(rig.Send("GET", "/api/calls?q=" + std::string(256, 'a')).status, 200);
}

TEST_F(CallsApi, OneCallByItsId) {
  const http::Response r = rig.Send("GET", "/api/calls/d");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json call = Parse(r);
  EXPECT_EQ(call["id"], "d");
  EXPECT_EQ(call["line"], 4);
  EXPECT_EQ(call["direction"], "incoming");
  EXPECT_EQ(call["number"], "0800123456");
  EXPECT_EQ(call["name"], "<script>alert(1)</script>");  // text, as the history holds it
  EXPECT_EQ(call["ending"], "missed");
  EXPECT_TRUE(call["answer"].is_null());
  EXPECT_EQ(call["start"].get<std::string>().substr(0, 19), "2027-01-02T12:00:00");
  const Json answered = Parse(rig.Send("GET", "/api/calls/e"));
  EXPECT_EQ(answered["answer"].get<std::string>().substr(0, 19), "2027-01-03T07:00:04");
  EXPECT_EQ(answered["talk_seconds"], 56);
  EXPECT_EQ(rig.Send("GET", "/api/calls/nothing").status, 404);
  EXPECT_EQ(rig.Send("GET", "/api/calls/" + std::string(100, 'a')).status, 404);
}

TEST_F(CallsApi, TheCsvIsTheExportsOfTheFilter) {
  const http::Response r = rig.Send("GET", "/api/calls.csv?from=2027-01-01T09:30:00&to=2027-01-02");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.contentType.rfind("text/csv", 0), 0u);
  std::ostringstream exported;
  history::WriteCsv(*rig.store, "2027-01-01 09:30:00", "2027-01-02 23:59:59", exported);
  EXPECT_EQ(r.body, exported.str());
  EXPECT_NE(r.body.find("\r\nb,"), std::string::npos);

  const std::string line4 = rig.Send("GET", "/api/calls.csv?line=4").body;
  EXPECT_NE(line4.find("\r\nd,"), std::string::npos);
  EXPECT_NE(line4.find("\r\ne,"), std::string::npos);
  EXPECT_EQ(line4.find("\r\na,"), std::string::npos);
  EXPECT_EQ(line4.find("\r\nc,"), std::string::npos);
  // The CSV takes every call: no page.
  EXPECT_EQ(rig.Send("GET", "/api/calls.csv?limit=2").status, 400);
}

TEST(CallsApiReading, PasswordForReadingNeedsASession) {
  Rig rig;
  access::Guard closed(access::Guard::Config{rig.dir / "http-password", true, std::chrono::hours(8)});
  http::Router router;
  router.SetAccess(MakeAccessHook(closed));
  AddLoginRoutes(router, closed);
  AddCallRoutes(router, closed, [&](const std::function<void(history::CallStore&)>& read) { read(*rig.store); });
  for (const char* target : {"/api/calls", "/api/calls/x", "/api/calls.csv"})
    EXPECT_EQ(router.Handle(rig.Make("GET", target)).status, 401) << target;
  http::Response login = router.Handle(rig.Make("POST", "/api/login", live::Dump(Json{{"password", "open sesame"}})));
  ASSERT_EQ(login.status, 204);
  rig.cookie = login.headers.front().second.substr(0, login.headers.front().second.find(';'));
  EXPECT_EQ(router.Handle(rig.Make("GET", "/api/calls")).status, 200);
}

}  // namespace
}  // namespace telo::lineserver::api::test
