#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "access/guard.h"
#include "calls/call_record.h"
#include "http/exchange.h"
#include "names/requests.h"

namespace telo::history {
class CallStore;
}

// Everything of the HTTP API this library serves, for the program to add to
// its router in one call: the login, the history (when one is kept), the
// names and lists, and the access hook that guards the board's routes too.
namespace telo::lineserver::api {

class DataRoutes {
 public:
  struct Config {
    std::filesystem::path passwordFile;  // http-password beside the history
    bool passwordForReading = false;
  };
  // Runs a reading of the history; empty: no history is kept.
  using Reading = std::function<void(const std::function<void(history::CallStore&)>&)>;

  // `requests`: none when no names' file is in use. Both, and the router
  // this is added to, are used on the network's thread only.
  DataRoutes(Config config, Reading reading, names::RequestHandler* requests);

  void AddTo(http::Router& router);

  // A line's newest finished call, from the history (the board's
  // GET /api/lines/{n}); none without a history, for a line without one, or
  // when the history cannot be read.
  std::optional<calls::CallRecord> LastCall(int32_t line) const;

 private:
  access::Guard guard_;
  Reading reading_;
  names::RequestHandler* requests_;
};

}  // namespace telo::lineserver::api
