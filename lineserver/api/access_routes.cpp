#include "api/access_routes.h"

#include "access/password.h"
#include "live/live_json.h"

namespace telo::lineserver::api {
namespace {

http::Response NoContent(std::string setCookie) {
  http::Response r;
  r.status = 204;
  r.contentType.clear();
  r.headers.emplace_back("Set-Cookie", std::move(setCookie));
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

}  // namespace

access::RequestFacts FactsOf(const http::Request& request) {
  access::RequestFacts f;
  f.method = request.method;
  f.path = request.path;
  f.host = request.host;
  f.origin = request.origin;
  f.secFetchSite = request.secFetchSite;
  f.contentType = request.contentType;
  f.cookie = request.cookie;
  f.address = request.peer;
  return f;
}

http::Response Refused(const access::Refusal& refusal) {
  http::Response r = http::Error(refusal.status, refusal.reason);
  if (refusal.retryAfterSeconds) r.headers.emplace_back("Retry-After", std::to_string(*refusal.retryAfterSeconds));
  return r;
}

http::Handler Guarded(access::Guard& guard, http::Handler handler) {
  return [&guard, handler = std::move(handler)](const http::Request& request) {
    if (const auto refusal = guard.Check(FactsOf(request), access::Clock::now())) return Refused(*refusal);
    return handler(request);
  };
}

bool GuardsItself(const std::string& path) {
  for (const char* prefix : {"/api/calls", "/api/names", "/api/blacklist", "/api/whitelist"}) {
    const std::string p = prefix;
    if (path == p || path.rfind(p + "/", 0) == 0 || path.rfind(p + ".", 0) == 0) return true;
  }
  return path == "/api/login" || path == "/api/logout";
}

http::AccessHook MakeAccessHook(access::Guard& guard) {
  return [&guard](const http::Request& request) {
    if (GuardsItself(request.path)) return http::Access::kAllow;
    const auto refusal = guard.Check(FactsOf(request), access::Clock::now());
    if (!refusal) return http::Access::kAllow;
    return refusal->status == 401 ? http::Access::kUnauthorized : http::Access::kForbidden;
  };
}

void AddLoginRoutes(http::Router& router, access::Guard& guard) {
  router.Add("POST", "/api/login", Guarded(guard, [&guard](const http::Request& request) {
               auto json = live::Json::parse(request.body, nullptr, false);
               if (json.is_discarded() || !json.is_object() || !json.contains("password") ||
                   !json["password"].is_string() || json.size() != 1)
                 return http::Error(400, "the body reads {\"password\": \"...\"}");
               std::string password = json["password"].get<std::string>();
               access::Wipe(json["password"].get_ref<std::string&>());
               auto result = guard.Login(FactsOf(request), std::move(password), access::Clock::now());
               if (result.refused) return Refused(*result.refused);
               return NoContent(std::move(result.setCookie));
             }));
  router.Add("POST", "/api/logout", Guarded(guard, [&guard](const http::Request& request) {
               return NoContent(guard.Logout(FactsOf(request)));
             }));
}

}  // namespace telo::lineserver::api
