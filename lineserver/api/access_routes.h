#pragma once

#include <string>

#include "access/guard.h"
#include "http/exchange.h"

// The HTTP side of access: the guard's view of a request, the router's
// access hook, the routes that check for themselves (with a reason the user
// can act on), and POST /api/login and /api/logout.
namespace telo::lineserver::api {

access::RequestFacts FactsOf(const http::Request& request);

// The guard's refusal as an HTTP answer: {"error": reason}, and Retry-After
// for a throttled login.
http::Response Refused(const access::Refusal& refusal);

// A handler that asks the guard first.
http::Handler Guarded(access::Guard& guard, http::Handler handler);

// Is `path` one of the routes Guarded checks (the calls, the names and
// lists, login and logout)? The access hook leaves those to them.
bool GuardsItself(const std::string& path);

// The router's hook: the guard's decision for every other path.
http::AccessHook MakeAccessHook(access::Guard& guard);

// POST /api/login {"password": "..."} → 204 with the session's cookie;
// POST /api/logout → 204, the cookie cleared.
void AddLoginRoutes(http::Router& router, access::Guard& guard);

}  // namespace telo::lineserver::api
