#pragma once

// A router with the API's routes over a history and names' files in a
// temporary folder, a guard with a password set, and a browser of the
// page: requests as the server hands them to the router.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "access/guard.h"
#include "access/password.h"
#include "api/access_routes.h"
#include "api/calls_routes.h"
#include "api/names_routes.h"
#include "history/call_store.h"
#include "history_test_support.h"
#include "live/live_json.h"

namespace telo::lineserver::api::test {

using live::Json;

// The names' files as a server holds them.
class Keeper final : public names::NamesKeeper {
 public:
  void Read(const std::function<void(const names::NamesFiles&)>& look) const override { look(files); }
  void Update(const std::function<void(names::NamesFiles&)>& change) override { change(files); }
  names::NamesFiles files;
};

class Rig {
 public:
  explicit Rig(bool password = true)
      : guard(access::Guard::Config{dir / "http-password", false, std::chrono::hours(8)}),
        requests(names::NamesPaths{dir / "ncidd.alias", dir / "ncidd.blacklist", dir / "ncidd.whitelist"}, keeper, {}) {
    if (password) access::SavePasswordHash(dir / "http-password", access::HashPassword("open sesame"));
    store = history::CallStore::Open(dir / "calls.db");
    router.SetAccess(MakeAccessHook(guard));
    AddLoginRoutes(router, guard);
    AddCallRoutes(router, guard, [this](const std::function<void(history::CallStore&)>& read) { read(*store); });
    AddNamesRoutes(router, guard, &requests);
  }

  http::Request Make(const std::string& method, const std::string& target, const std::string& body = "") const {
    http::Request r;
    r.method = method;
    EXPECT_TRUE(http::ParseTarget(target, r.path, r.query)) << target;
    r.body = body;
    r.host = "127.0.0.1:8080";
    r.peer = "127.0.0.1";
    r.cookie = cookie;
    if (method != "GET") {
      r.origin = "http://127.0.0.1:8080";
      r.secFetchSite = "same-origin";
      r.contentType = "application/json";
    }
    return r;
  }
  http::Response Send(const std::string& method, const std::string& target, const std::string& body = "") {
    return router.Handle(Make(method, target, body));
  }
  http::Response Send(const std::string& method, const std::string& target, const Json& body) {
    return Send(method, target, live::Dump(body));
  }
  void LogIn() {
    const http::Response r = Send("POST", "/api/login", Json{{"password", "open sesame"}});
    ASSERT_EQ(r.status, 204) << r.body;
    for (const auto& [name, value] : r.headers)
      if (name == "Set-Cookie") cookie = value.substr(0, value.find(';'));
    ASSERT_FALSE(cookie.empty());
  }
  std::string File(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  history::test::TempDir dir;
  access::Guard guard;
  Keeper keeper;
  names::RequestHandler requests;
  std::unique_ptr<history::CallStore> store;
  http::Router router;
  std::string cookie;
};

inline Json Parse(const http::Response& r) { return Json::parse(r.body, nullptr, false); }

}  // namespace telo::lineserver::api::test
