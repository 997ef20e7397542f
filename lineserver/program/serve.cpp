#include "program/serve.h"

#include "asio_boost.h"
#include <boost/asio.hpp>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "access/password.h"
#include "api/data_routes.h"
#include "calls/call_model.h"
#include "calls/call_tracker.h"
#include "http/host_check.h"
#include "live/line_board.h"
#include "names/requests.h"
#include "program/device_host.h"
#include "program/webhooks_host.h"
#include "relay/relay_feed.h"
#include "remote/relay_protocol.h"
#include "calls/wall_clock.h"

namespace telo::lineserver {
namespace {

// NCID's regex-0: alias and list entries are its simple expressions.
constexpr const char* kSimpleExpressionsOption = "regex-0";

// Takes the calls' lines from the devices' thread to the network's.
class NetworkSink final : public CallSink {
 public:
  NetworkSink(asio::io_context& net, NcidServer& server, NcidGateway* gateway, EventLog& log)
      : net_(net), server_(server), gateway_(gateway), log_(log) {}

  void ToClients(std::string line) override {
    // Every call ends with one END line, its summary: that is the call's
    // line in the log.
    if (line.starts_with("END:")) log_.Write("call " + line);
    asio::post(net_, [this, line = std::move(line)]() mutable { server_.Broadcast(std::move(line)); });
  }
  void ToGateway(uint64_t call, std::string line, bool callEnds) override {
    if (gateway_ == nullptr) return;
    asio::post(net_, [this, call, line = std::move(line), callEnds]() mutable {
      gateway_->Send(call, std::move(line), callEnds);
    });
  }

 private:
  asio::io_context& net_;
  NcidServer& server_;
  NcidGateway* gateway_;
  EventLog& log_;
};

// A gateway's calls go into the call model, on the devices' thread, as the
// devices' own: named by the names, stored by the history and told by the
// NCID lines, and by every other consumer of the model.
class GatewayCallsToModel final : public GatewayCallSink {
 public:
  void OnGatewayCall(const GatewayCall& g, calls::CallEvent event) override {
    if (model == nullptr || devices == nullptr) return;
    calls::CallRecord call = g.call;
    call.name = g.name;  // as heard: the names make what the model tells
    devices->Post(
        [model = model, call = std::move(call), event]() mutable { model->OnGatewayCall(std::move(call), event); });
  }

  // Set before the network's thread runs.
  calls::CallModel* model = nullptr;
  DeviceHost* devices = nullptr;
};

// The devices' events feed the call model; its consumers (the NCID lines)
// hear the calls from it. Once the devices are started, the board has every
// line there is, and MQTT may remove what an earlier run left of others.
class ModelListener final : public DeviceListener {
 public:
  ModelListener(calls::CallModel& model, RelayFeed* feed, live::LineBoard& board, MqttHost* mqtt)
      : model_(model), feed_(feed), board_(board), mqtt_(mqtt) {}
  void OnDeviceEvent(int32_t LineID, int32_t ItemID, std::string_view Data) override {
    model_.OnDeviceEvent(LineID, ItemID, Data);
  }
  std::optional<TimeStamp> NextDue() override { return model_.NextDue(); }
  void Tick() override { model_.Tick(); }
  void OnStarted() override {
    if (feed_ != nullptr) feed_->Started();
    board_.Refresh();
    if (mqtt_ != nullptr) mqtt_->Settled();
  }

 private:
  calls::CallModel& model_;
  RelayFeed* feed_;
  live::LineBoard& board_;
  MqttHost* mqtt_;
};

// What the ports do goes to the relay's feed (if any), and a device lost or
// back to the board, on the devices' thread.
class PortTaps final : public PortTap {
 public:
  PortTaps(RelayFeed* feed, live::LineBoard& board) : feed_(feed), board_(board) {}
  void OnReceived(int32_t position, std::string_view chars) override {
    if (feed_ != nullptr) feed_->OnReceived(position, chars);
  }
  void OnLost(int32_t position) override {
    if (feed_ != nullptr) feed_->OnLost(position);
    board_.Refresh();
  }
  void OnBack(int32_t position) override {
    if (feed_ != nullptr) feed_->OnBack(position);
    board_.Refresh();
  }

 private:
  RelayFeed* feed_;
  live::LineBoard& board_;
};

// A number of connections: decimal digits only, 1 to kMaxConnectionsLimit.
size_t ParseCount(const std::string& text) {
  const bool digits = !text.empty() && text.size() <= 7 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const size_t value = digits ? std::stoul(text) : 0;
  if (value < 1 || value > kMaxConnectionsLimit)
    throw std::invalid_argument("must be a whole number from 1 to " + std::to_string(kMaxConnectionsLimit));
  return value;
}

}  // namespace

uint64_t ParseByteCount(const std::string& text) {
  // Below this a log file holds a few dozen lines: a unit left out, most
  // likely ("10" for 10M).
  constexpr uint64_t kSmallest = 64 * 1024;
  size_t digits = 0;
  uint64_t n = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    if (n > (UINT64_MAX - 9) / 10) throw std::invalid_argument("too large");
    n = n * 10 + static_cast<uint64_t>(text[digits] - '0');
  }
  if (digits == 0) throw std::invalid_argument("not a number of bytes");
  const std::string unit = text.substr(digits);
  int shift = 0;
  if (unit == "K" || unit == "k") {
    shift = 10;
  } else if (unit == "M" || unit == "m") {
    shift = 20;
  } else if (unit == "G" || unit == "g") {
    shift = 30;
  } else if (!unit.empty()) {
    throw std::invalid_argument("unknown unit \"" + unit + "\" (K, M or G)");
  }
  if (n > (UINT64_MAX >> shift)) throw std::invalid_argument("too large");
  n <<= shift;
  if (n != 0 && n < kSmallest) throw std::invalid_argument("too small (0 for no limit, or at least 64K)");
  return n;
}

Config Configure(const Options& options) {
  Config config;
  config.server.limits.total = options.maxConnections
                                   ? Checked("--max-connections", *options.maxConnections, ParseCount)
                                   : kDefaultMaxConnections;
  config.server.limits.perAddress =
      options.maxPerAddress ? Checked("--max-per-address", *options.maxPerAddress, ParseCount) : kDefaultMaxPerAddress;
  const std::vector<std::string> listen =
      options.listen.empty() ? std::vector<std::string>{kDefaultListen} : options.listen;
  for (const std::string& text : listen)
    config.server.listen.push_back(
        Checked("--listen", text, [](const std::string& v) { return ParseListenEndpoint(v); }));
  if (!options.allow.empty()) {
    std::vector<Network> networks;
    for (const std::string& text : options.allow)
      networks.push_back(Checked("--allow", text, [](const std::string& v) { return ParseNetwork(v); }));
    config.server.allow = AllowList(std::move(networks));
  }
  if (!options.noRelay) {
    RelayOptions relay;
    const std::vector<std::string> endpoints =
        options.relay.empty() ? std::vector<std::string>{kDefaultRelay} : options.relay;
    for (const std::string& text : endpoints)
      relay.listen.push_back(
          Checked("--relay", text, [](const std::string& v) { return ParseListenEndpoint(v, relay::kDefaultPort); }));
    relay.allow = config.server.allow;
    relay.limits = config.server.limits;
    relay.codeWrites = options.allowCodeWrites;
    config.relay = relay;
  }
  if (options.gateway) {
    GatewayOptions gateway;
    gateway.server = Checked("--gateway", *options.gateway, [](const std::string& v) { return ParseHostPort(v); });
    config.gateway = gateway;
  }
  if (options.lineLabel)
    config.labeler =
        Checked("--line-label", *options.lineLabel, [](const std::string& v) { return LineLabeler::Parse(v); });
  config.devices = options.devices;
  if (options.logMaxSize)
    config.logMaxSize =
        Checked("--log-max-size", *options.logMaxSize, [](const std::string& v) { return ParseByteCount(v); });
  if (!options.noHttp) {
    HttpConfig http;
    http.defaultListen = options.http.empty();
    const std::vector<std::string> endpoints =
        options.http.empty() ? std::vector<std::string>(std::begin(kDefaultHttp), std::end(kDefaultHttp))
                             : options.http;
    for (const std::string& text : endpoints)
      http.options.listen.push_back(
          Checked("--http", text, [](const std::string& v) { return ParseListenEndpoint(v, http::kDefaultHttpPort); }));
    http.options.allow = config.server.allow;
    http.options.hostNames = http::MachineNames();
    for (const std::string& name : options.httpHosts)
      http.options.hostNames.push_back(Checked("--http-host", name, [](const std::string& v) {
        if (v.empty() || v.find_first_of(":/[] ") != std::string::npos) throw std::invalid_argument("not a host name");
        return v;
      }));
    config.http = http;
    config.httpPasswordForReading = options.httpPasswordForReading;
    try {
      config.httpPasswordFile = access::PasswordPathBeside(HistoryPathOf(options));
    } catch (const UsageError&) {
      // No place for a password (nor for a history): changes over HTTP are
      // refused, saying how to set one; reading cannot be made private.
      if (options.httpPasswordForReading) throw;
    }
  } else if (options.httpPasswordForReading) {
    throw UsageError("--http-password-for-reading and --no-http cannot be used together");
  }
  config.history = ConfigureHistory(options);
  config.names = ConfigureNames(options, config.history);
  config.mqtt = ConfigureMqtt(options);
  config.webhooks = ConfigureWebhooks(options);
  return config;
}

int Serve(const Config& config, EventLog& log, const std::function<void(std::function<void()> stop)>& ready) {
  // Before anything listens: a history that cannot be kept is an error now.
  std::unique_ptr<HistoryHost> history;
  try {
    if (config.history) history = HistoryHost::Open(*config.history, log);
  } catch (const std::exception& e) {
    log.Write(std::string("history: ") + e.what());
    return 1;
  }
  if (!history) log.Write("no call history kept");
  // Read once, at the start.
  std::unique_ptr<Names> names;
  try {
    names = Names::Load(config.names, log);
  } catch (const std::exception& e) {
    log.Write(std::string("names: ") + e.what());
    return 1;
  }
  // Each on a thread of its own, never the devices' or the network's.
  std::optional<webhooks::Webhooks> webhookTargets;
  try {
    if (config.webhooks) webhookTargets.emplace(*config.webhooks, [&log](const std::string& line) { log.Write(line); });
  } catch (const std::exception& e) {
    log.Write(std::string("webhooks: ") + e.what());
    return 1;
  }
  asio::io_context net;
  GatewayCallsToModel gatewayCalls;
  ServerOptions serverOptions = config.server;
  if (serverOptions.gatewayCalls == nullptr) serverOptions.gatewayCalls = &gatewayCalls;
  // Clients get the stored calls and messages at connect; without a
  // history, "251 Call log not sent".
  if (history && !serverOptions.callLog) serverOptions.callLog = history->CallLog();
  if (history && !serverOptions.onMessage)
    serverOptions.onMessage = [&history](const NcidMessage& message) { history->RecordMessage(message); };
  // Client jobs (Feature Set 3) over the names' files: NCID clients' own
  // dialogs add aliases and list callers. On the network's thread.
  std::optional<names::RequestHandler> requests;
  NcidServer* rereadFrom = nullptr;
  const NamesConfig& files = config.names;
  if (names && (files.alias || files.blacklist || files.whitelist) && !serverOptions.requests) {
    names::RequestHandler::Hooks hooks;
    hooks.callLog = [&rereadFrom] { return rereadFrom->StartupEnd(); };
    // An NCID client's request, a change over HTTP or a reload: all come
    // through it.
    hooks.changed = [&log](names::NamesFileKind kind) {
      log.Write(std::string("names: the ") +
                (kind == names::NamesFileKind::kAlias       ? "alias file"
                 : kind == names::NamesFileKind::kBlacklist ? "blacklist"
                                                            : "whitelist") +
                " was changed or read again");
    };
    hooks.log = [&log](const std::string& line) { log.Write("names: " + line); };
    requests.emplace(names->paths(), *names, std::move(hooks));
    serverOptions.requests = [&requests](std::string_view line) { return requests->Handle(line); };
    // The one option of NCID's in force: the names' entries are its simple
    // expressions. The devices only listen, so no hangup-X is sent (NCID's
    // way of saying that no call is hung up).
    if (serverOptions.startupOptions.empty()) serverOptions.startupOptions = {kSimpleExpressionsOption};
  }
  // Before anything listens: a client that cannot be made (its TLS files)
  // is an error now; a broker that is away is not.
  std::optional<MqttHost> mqtt;
  try {
    if (config.mqtt) mqtt.emplace(*config.mqtt, log);
  } catch (const std::exception& e) {
    log.Write(e.what());
    return 1;
  }
  NcidServer server(net, serverOptions, log);
  rereadFrom = &server;
  try {
    server.Start();
  } catch (const std::exception& e) {
    log.Write(e.what());
    return 1;
  }
  DeviceHost devices(config.devices, log);
  // The relay's server and its feed know each other: the feed is the
  // server's way to the devices.
  std::optional<RelayServer> relay;
  std::optional<RelayFeed> feed;
  class FeedCommands final : public DeviceCommands {
   public:
    explicit FeedCommands(std::optional<RelayFeed>& feed) : feed_(feed) {}
    void Write(int32_t device, std::string command, std::function<void(bool)> done) override {
      feed_->Write(device, std::move(command), std::move(done));
    }

   private:
    std::optional<RelayFeed>& feed_;
  } commands(feed);
  if (config.relay) {
    relay.emplace(net, *config.relay, commands, log);
    feed.emplace(devices.tables(), net, *relay,
                 [&devices](std::function<void()> task) { devices.Post(std::move(task)); });
    try {
      relay->Start();
    } catch (const std::exception& e) {
      log.Write("relay: " + std::string(e.what()));
      server.Stop();
      return 1;
    }
  }
  std::optional<NcidGateway> gateway;
  if (config.gateway) {
    gateway.emplace(net, *config.gateway, log);
    gateway->Start();
  }

  NetworkSink sink(net, server, gateway ? &*gateway : nullptr, log);
  calls::CallModel model(devices.tables(), config.labeler, SystemLocalTime);
  gatewayCalls.model = &model;
  gatewayCalls.devices = &devices;
  model.SetErrorHook([&log](const std::string& what) { log.Write(what); });
  model.SetNaming([&names](const calls::Identity& heard) { return names->Apply(heard); });
  // The history subscribes first: the model tells its consumers in that
  // order, so a finished call is durable before its END line is made.
  if (history) history->Record(model, [&devices](std::function<void()> task) { devices.Post(std::move(task)); });
  CallTracker tracker(model, sink, SystemLocalTime);
  // The board's line names are the labels' aliases.
  live::LineBoard board(devices.tables(), config.labeler, SystemLocalTime, [&names](const std::string& label) {
    const std::string named = names->Apply(calls::Identity{"", "", label, false}).line;
    return named == label ? std::string() : named;
  });
  model.Subscribe(board);
  // The history's and the names' routes, and who may use them; the routes
  // hold it, so it outlives the server.
  std::optional<api::DataRoutes> data;
  std::optional<HttpHost> web;
  if (config.http) {
    data.emplace(api::DataRoutes::Config{config.httpPasswordFile, config.httpPasswordForReading},
                 history ? history->Reading() : api::DataRoutes::Reading(), requests ? &*requests : nullptr);
    http::BoardRouteHooks routeHooks;
    routeHooks.lastCall = [&data](int32_t line) { return data->LastCall(line); };
    routeHooks.ncidClients = [&server] { return server.ClientCount(); };
    routeHooks.relayKits = [&relay] { return relay ? relay->KitCount() : size_t{0}; };
    web.emplace(net, *config.http, board, std::move(routeHooks), log);
    data->AddTo(web->router());
    try {
      web->Start();
    } catch (const std::exception& e) {
      log.Write("http: " + std::string(e.what()));
      server.Stop();
      if (relay) relay->Stop();
      if (gateway) gateway->Stop();
      return 1;
    }
  }
  if (mqtt) mqtt->Attach(board);
  if (webhookTargets) board.Attach(*webhookTargets);
  ModelListener listener(model, feed ? &*feed : nullptr, board, mqtt ? &*mqtt : nullptr);
  PortTaps taps(feed ? &*feed : nullptr, board);

  // Ctrl+C, and on Linux the service manager's and the terminal's stop;
  // SIGHUP reads the names' files again, as an NCID server does.
  asio::signal_set signals(net, SIGINT, SIGTERM);
#ifdef SIGHUP
  signals.add(SIGHUP);
#endif
  std::function<void(boost::system::error_code, int)> onSignal = [&](boost::system::error_code ec, int received) {
    if (ec) return;
#ifdef SIGHUP
    if (received == SIGHUP) {
      if (requests) {
        requests->Reload();
        log.Write("signal " + std::to_string(received) + ": names read again: " + names->Summary());
      } else {
        log.Write("signal " + std::to_string(received) + ": no names' files to read again");
      }
      signals.async_wait(onSignal);
      return;
    }
#endif
    log.Write("signal " + std::to_string(received) + ": stopping");
    devices.Stop();
  };
  signals.async_wait(onSignal);

  auto work = asio::make_work_guard(net);
  std::thread network([&net] { net.run(); });
  if (ready) ready([&devices] { devices.Stop(); });
  devices.Run(listener, &taps);
  // Still on the devices' thread: the calls in progress end here, cut,
  // stored so and told to the clients before they are closed, rather than
  // being found unfinished at the next start.
  model.CutAll();
  history.reset();  // it leaves the model, and stops posting to the devices
  if (mqtt) mqtt->Stop();
  model.Unsubscribe(board);
  if (webhookTargets) board.Detach(*webhookTargets);

  // The devices are stopped. The close comes after the lines they sent last
  // (posted before it), which reach the clients' and kits' queues; lines
  // still queued at the close are not waited for.
  asio::post(net, [&] {
    signals.cancel();
    server.Stop();
    if (relay) relay->Stop();
    if (gateway) gateway->Stop();
    if (web) web->Stop();
  });
  work.reset();
  network.join();
  log.Write("stopped");
  return 0;
}

}  // namespace telo::lineserver
