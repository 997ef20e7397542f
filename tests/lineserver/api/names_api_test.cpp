// The names and lists over HTTP: each change reaches the file as an NCID
// client's request writes it and names the next call as NCID clients hear
// it; each field that breaks a rule is answered 400 with its reason; no
// change without a session, a password, the page's origin and a JSON body.

#include "api_rig.h"
#include "names/aliases.h"
#include "names/lists.h"

namespace telo::lineserver::api::test {
namespace {

// What the next call from `number` is called: the alias file as a server
// reads it at its start, and the one in use now.
std::pair<std::string, std::string> NameOfNextCall(Rig& rig, const std::string& number) {
  const names::CallIdentity heard{number, "", "01"};
  const auto onDisk = names::AliasFile::Load(rig.dir / "ncidd.alias").Apply(heard).name;
  return {onDisk, rig.keeper.files.aliases.Apply(heard).name};
}

TEST(NamesApi, AnAliasGivenOverHttpNamesTheNextCallAsNcidClientsSeeIt) {
  Rig rig;
  rig.LogIn();
  http::Response r = rig.Send("POST", "/api/names", Json{{"number", "0911222333"}, {"alias", "ALICE SMITH"}});
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(rig.File("ncidd.alias"), "alias NAME * = \"ALICE SMITH\" if \"0911222333\"\n");
  EXPECT_EQ(NameOfNextCall(rig, "0911222333"), std::make_pair(std::string("ALICE SMITH"), std::string("ALICE SMITH")));
  // An NCID client asking about the call hears of the alias.
  const auto info = rig.requests.Handle("REQ: INFO 0911222333&&NO NAME");
  ASSERT_GE(info.size(), 2u);
  EXPECT_EQ(info[1], "INFO: alias NAMEDEP");

  // GET lists it with the fields that address it.
  const Json listed = Parse(rig.Send("GET", "/api/names"));
  ASSERT_EQ(listed["names"].size(), 1u) << listed;
  const Json& alias = listed["names"][0];
  EXPECT_EQ(alias["type"], "NAMEDEP");
  EXPECT_EQ(alias["to"], "ALICE SMITH");
  EXPECT_EQ(alias["number"], "0911222333");

  r = rig.Send("POST", "/api/names", Json{{"number", "0911222333"}, {"alias", "ALICE SMITH"}});
  EXPECT_EQ(r.status, 409) << r.body;
  r = rig.Send(
      "PUT", "/api/names",
      Json{{"type", alias["type"]}, {"number", alias["number"]}, {"name", alias["name"]}, {"alias", "A. SMITH"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(NameOfNextCall(rig, "0911222333"), std::make_pair(std::string("A. SMITH"), std::string("A. SMITH")));
  r = rig.Send("DELETE", "/api/names", Json{{"type", "NAMEDEP"}, {"number", "0911222333"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(rig.File("ncidd.alias"), "");
  EXPECT_EQ(NameOfNextCall(rig, "0911222333"), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(rig.Send("DELETE", "/api/names", Json{{"type", "NAMEDEP"}, {"number", "0911222333"}}).status, 404);
}

TEST(NamesApi, ListsAreChangedAsNcidClientsChangeThem) {
  Rig rig;
  rig.LogIn();
  http::Response r = rig.Send("POST", "/api/blacklist", Json{{"entry", "^0800"}, {"comment", "=TELEMARKETING"}});
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(Parse(r)["entries"], Json::parse(R"([{"entry":"^0800"}])"));
  EXPECT_EQ(rig.File("ncidd.blacklist"), "^0800 #=TELEMARKETING\n");
  const names::CallIdentity call{"0800123456", "", "01"};
  const auto match = names::Blacklisted(names::ListFile::Load(rig.dir / "ncidd.blacklist"), {}, call);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->matchName, "TELEMARKETING");
  EXPECT_TRUE(names::Blacklisted(rig.keeper.files.blacklist, rig.keeper.files.whitelist, call));
  EXPECT_EQ(rig.Send("POST", "/api/blacklist", Json{{"entry", "^0800"}}).status, 409);

  r = rig.Send("PUT", "/api/blacklist", Json{{"entry", "^0800"}, {"new_entry", "^0900"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(rig.File("ncidd.blacklist"), "^0900\n");
  EXPECT_FALSE(names::Blacklisted(rig.keeper.files.blacklist, rig.keeper.files.whitelist, call));
  EXPECT_EQ(rig.Send("PUT", "/api/blacklist", Json{{"entry", "^0800"}, {"new_entry", "^0700"}}).status, 404);
  // A replacement that cannot go in leaves the old entry where it was.
  ASSERT_EQ(rig.Send("POST", "/api/blacklist", Json{{"entry", "^0700"}}).status, 201);
  EXPECT_EQ(rig.Send("PUT", "/api/blacklist", Json{{"entry", "^0900"}, {"new_entry", "^0700"}}).status, 409);
  EXPECT_EQ(rig.File("ncidd.blacklist"), "^0900\n^0700\n");
  ASSERT_EQ(rig.Send("DELETE", "/api/blacklist", Json{{"entry", "^0700"}}).status, 200);

  ASSERT_EQ(rig.Send("POST", "/api/whitelist", Json{{"entry", "0900555"}}).status, 201);
  EXPECT_EQ(rig.File("ncidd.whitelist"), "0900555\n");
  EXPECT_EQ(Parse(rig.Send("GET", "/api/whitelist"))["entries"].size(), 1u);
  ASSERT_EQ(rig.Send("DELETE", "/api/blacklist", Json{{"entry", "^0900"}}).status, 200);
  EXPECT_EQ(rig.File("ncidd.blacklist"), "");
  EXPECT_EQ(rig.Send("DELETE", "/api/blacklist", Json{{"entry", "^0900"}}).status, 404);
}

TEST(NamesApi, EachFieldIsCheckedAndABadOneChangesNothing) {
  Rig rig;
  rig.LogIn();
  ASSERT_EQ(rig.Send("POST", "/api/names", Json{{"number", "1"}, {"alias", "KEPT"}}).status, 201);
  const std::string before = rig.File("ncidd.alias");
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    const char* field;  // the reason names it
  };
  const Case cases[] = {
      {"POST", "/api/names", R"({"number":"2","alias":"a \"quoted\" name"})", "alias"},
      {"POST", "/api/names", R"({"number":"2","alias":"line\nbreak"})", "alias"},
      {"POST", "/api/names", R"({"number":"2","alias":"tab\there"})", "alias"},
      {"POST", "/api/names", R"({"number":"2","alias":")" + std::string(257, 'x') + R"("})", "alias"},
      {"POST", "/api/names", R"({"number":"2\u0000","alias":"X"})", "number"},
      {"POST", "/api/names", R"({"number":2,"alias":"X"})", "number"},
      {"POST", "/api/names", R"({"number":"2"})", "alias"},
      {"POST", "/api/names", R"({"alias":"X"})", "number"},
      {"POST", "/api/names", R"({"number":"2","alias":"X","type":"EVERYTHING"})", "type"},
      {"POST", "/api/names", R"({"number":"2","alias":"X","colour":"red"})", "colour"},
      {"POST", "/api/names", R"(["number","2"])", "JSON"},
      {"POST", "/api/names", "number=2&alias=X", "JSON"},
      {"POST", "/api/blacklist", R"({"entry":""})", "entry"},
      {"POST", "/api/blacklist", R"({"entry":"a\"b"})", "entry"},
      {"POST", "/api/blacklist", R"({"entry":"x","comment":"\u001b[31m"})", "comment"},
      {"PUT", "/api/blacklist", R"({"entry":"x"})", "new_entry"},
      {"DELETE", "/api/whitelist", R"({})", "entry"},
  };
  for (const Case& c : cases) {
    const http::Response r = rig.Send(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.method << " " << c.path << " " << c.body;
    const Json error = Parse(r);
    ASSERT_TRUE(error.is_object()) << r.body;
    EXPECT_NE(error["error"].get<std::string>().find(c.field), std::string::npos) << c.body << ": " << r.body;
  }
  EXPECT_EQ(rig.File("ncidd.alias"), before);
  EXPECT_EQ(rig.File("ncidd.blacklist"), "");
  EXPECT_EQ(rig.File("ncidd.whitelist"), "");
}

TEST(NamesApi, NoChangeWithoutSessionOriginJsonOrPassword) {
  Rig rig;
  const Json add{{"number", "1"}, {"alias", "X"}};
  http::Response r = rig.Send("POST", "/api/names", add);
  EXPECT_EQ(r.status, 401) << r.body;
  EXPECT_NE(r.body.find("/api/login"), std::string::npos);
  EXPECT_EQ(rig.Send("POST", "/api/login", Json{{"password", "guess"}}).status, 401);
  rig.LogIn();
  http::Request cross = rig.Make("POST", "/api/names", live::Dump(add));
  cross.origin = "http://elsewhere.example";
  cross.secFetchSite = "cross-site";
  EXPECT_EQ(rig.router.Handle(cross).status, 403);
  http::Request form = rig.Make("POST", "/api/blacklist", R"({"entry":"x"})");
  form.contentType = "text/plain";
  EXPECT_EQ(rig.router.Handle(form).status, 415);
  EXPECT_EQ(rig.File("ncidd.alias"), "");
  EXPECT_EQ(rig.File("ncidd.blacklist"), "");
  // Reading needs nothing.
  rig.cookie.clear();
  EXPECT_EQ(rig.Send("GET", "/api/names").status, 200);
  EXPECT_EQ(rig.Send("GET", "/api/blacklist").status, 200);
  // Logged out, the cookie is no session.
  rig.LogIn();
  const http::Response out = rig.Send("POST", "/api/logout");
  EXPECT_EQ(out.status, 204);
  EXPECT_EQ(rig.Send("POST", "/api/names", add).status, 401);

  Rig unset(false);
  r = unset.Send("POST", "/api/names", add);
  EXPECT_EQ(r.status, 403);
  EXPECT_NE(r.body.find("lineserver set-password"), std::string::npos) << r.body;
  EXPECT_EQ(unset.Send("POST", "/api/login", Json{{"password", "open sesame"}}).status, 403);
}

}  // namespace
}  // namespace telo::lineserver::api::test
