#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "net/address.h"
#include "net/event_log.h"
#include "calls/line_label.h"
#include "net/ncid_gateway.h"
#include "net/ncid_server.h"
#include "program/history_host.h"
#include "program/http_host.h"
#include "program/mqtt_host.h"
#include "program/names_host.h"
#include "program/options.h"
#include "relay/relay_server.h"
#include "webhooks/webhooks.h"

namespace telo::lineserver {

// The options, checked: everything the server needs, each value parsed.
struct Config {
  ServerOptions server;
  std::optional<GatewayOptions> gateway;
  // None: --no-relay.
  std::optional<RelayOptions> relay;
  LineLabeler labeler;
  std::vector<std::string> devices;
  // The log file's rotation size in bytes; 0: no limit.
  uint64_t logMaxSize = kDefaultLogMaxSize;
  // None: no history kept.
  std::optional<HistoryConfig> history;
  NamesConfig names;
  // None: --no-http.
  std::optional<HttpConfig> http;
  // Who may change (and, with --http-password-for-reading, read) over HTTP:
  // the password's file beside the history.
  std::filesystem::path httpPasswordFile;
  bool httpPasswordForReading = false;
  // None: no --mqtt.
  std::shared_ptr<const MqttSettings> mqtt;
  // None: no webhooks.
  std::optional<webhooks::WebhooksConfig> webhooks;
};

// "10485760", "64K", "10M", "1G" (K, M and G of 1024): a byte count for
// --log-max-size. Throws std::invalid_argument saying what is wrong.
uint64_t ParseByteCount(const std::string& text);

// Checks every value of `options`; throws UsageError naming the bad one.
Config Configure(const Options& options);

// Serves until stopped: listens for NCID clients and relay kits (and
// forwards to the gateway) on a thread of its own, and runs the devices on the calling thread. SIGINT and SIGTERM
// (Ctrl+C on Windows) stop it; so does the function it hands `ready`, if
// given, once listening (callable from any thread, once or more, until
// Serve returns). Returns the exit code: 0 after a stop, 1 when it cannot
// open its history or its names' files, or listen.
int Serve(const Config& config, EventLog& log, const std::function<void(std::function<void()> stop)>& ready);

}  // namespace telo::lineserver
