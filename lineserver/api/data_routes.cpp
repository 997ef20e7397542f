#include "api/data_routes.h"

#include "api/access_routes.h"
#include "api/names_routes.h"

#ifdef TELO_HISTORY
#include "api/calls_routes.h"
#endif

namespace telo::lineserver::api {

DataRoutes::DataRoutes(Config config, Reading reading, names::RequestHandler* requests)
    : guard_(access::Guard::Config{std::move(config.passwordFile), config.passwordForReading}),
      reading_(std::move(reading)),
      requests_(requests) {}

void DataRoutes::AddTo(http::Router& router) {
  router.SetAccess(MakeAccessHook(guard_));
  AddLoginRoutes(router, guard_);
#ifdef TELO_HISTORY
  if (reading_) {
    AddCallRoutes(router, guard_, reading_);
  } else
#endif
  {
    for (const char* pattern : {"/api/calls", "/api/calls.csv", "/api/calls/{id}"})
      router.Add("GET", pattern,
                 [](const http::Request&) { return http::Error(404, "this server keeps no call history"); });
  }
  AddNamesRoutes(router, guard_, requests_);
}

std::optional<calls::CallRecord> DataRoutes::LastCall(int32_t line) const {
#ifdef TELO_HISTORY
  if (!reading_) return std::nullopt;
  std::optional<calls::CallRecord> last;
  try {
    reading_([&](history::CallStore& store) {
      if (auto stored = store.LastOfLine(line)) last = std::move(stored->call);
    });
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return last;
#else
  (void)line;
  return std::nullopt;
#endif
}

}  // namespace telo::lineserver::api
