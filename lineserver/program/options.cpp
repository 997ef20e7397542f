#include "program/options.h"

#include <functional>
#include <map>

namespace telo::lineserver {
namespace {

using Setter = std::function<void(Options&, const std::string&)>;

// The options that take a value, the same on both systems.
const std::map<std::string, Setter>& ValueOptions() {
  static const std::map<std::string, Setter> options = {
      {"--listen", [](Options& o, const std::string& v) { o.listen.push_back(v); }},
      {"--allow", [](Options& o, const std::string& v) { o.allow.push_back(v); }},
      {"--gateway", [](Options& o, const std::string& v) { o.gateway = v; }},
      {"--device", [](Options& o, const std::string& v) { o.devices.push_back(v); }},
      {"--line-label", [](Options& o, const std::string& v) { o.lineLabel = v; }},
      {"--log", [](Options& o, const std::string& v) { o.logFile = v; }},
      {"--log-max-size", [](Options& o, const std::string& v) { o.logMaxSize = v; }},
      {"--relay", [](Options& o, const std::string& v) { o.relay.push_back(v); }},
      {"--http", [](Options& o, const std::string& v) { o.http.push_back(v); }},
      {"--http-host", [](Options& o, const std::string& v) { o.httpHosts.push_back(v); }},
      {"--max-connections", [](Options& o, const std::string& v) { o.maxConnections = v; }},
      {"--max-per-address", [](Options& o, const std::string& v) { o.maxPerAddress = v; }},
      {"--history", [](Options& o, const std::string& v) { o.history = v; }},
      {"--keep-days", [](Options& o, const std::string& v) { o.keepDays = v; }},
      {"--keep-calls", [](Options& o, const std::string& v) { o.keepCalls = v; }},
      {"--from", [](Options& o, const std::string& v) { o.from = v; }},
      {"--to", [](Options& o, const std::string& v) { o.to = v; }},
      {"--alias", [](Options& o, const std::string& v) { o.alias = v; }},
      {"--blacklist", [](Options& o, const std::string& v) { o.blacklist = v; }},
      {"--whitelist", [](Options& o, const std::string& v) { o.whitelist = v; }},
      {"--mqtt", [](Options& o, const std::string& v) { o.mqtt = v; }},
      {"--mqtt-ca", [](Options& o, const std::string& v) { o.mqttCa = v; }},
      {"--mqtt-cert", [](Options& o, const std::string& v) { o.mqttCert = v; }},
      {"--mqtt-key", [](Options& o, const std::string& v) { o.mqttKey = v; }},
      {"--mqtt-password-file", [](Options& o, const std::string& v) { o.mqttPasswordFile = v; }},
      {"--mqtt-discovery", [](Options& o, const std::string& v) { o.mqttDiscovery = v; }},
      {"--mqtt-id", [](Options& o, const std::string& v) { o.mqttId = v; }},
      {"--webhook", [](Options& o, const std::string& v) { o.webhooks.push_back(v); }},
      {"--webhook-get", [](Options& o, const std::string& v) { o.webhookGets.push_back(v); }},
      {"--webhook-events", [](Options& o, const std::string& v) { o.webhookEvents = v; }},
      {"--webhook-secret-file", [](Options& o, const std::string& v) { o.webhookSecretFile = v; }},
      {"--webhook-ca", [](Options& o, const std::string& v) { o.webhookCa = v; }},
  };
  return options;
}

// The options that take no value and choose no mode.
const std::map<std::string, std::function<void(Options&)>>& FlagOptions() {
  static const std::map<std::string, std::function<void(Options&)>> options = {
      {"--no-relay", [](Options& o) { o.noRelay = true; }},
      {"--no-http", [](Options& o) { o.noHttp = true; }},
      {"--allow-code-writes", [](Options& o) { o.allowCodeWrites = true; }},
      {"--no-history", [](Options& o) { o.noHistory = true; }},
      {"--csv", [](Options& o) { o.csv = true; }},
      {"--http-password-for-reading", [](Options& o) { o.httpPasswordForReading = true; }},
      {"--no-mqtt-discovery", [](Options& o) { o.noMqttDiscovery = true; }},
  };
  return options;
}

const std::map<std::string, Options::Mode>& ModeOptions(bool windows) {
  static const std::map<std::string, Options::Mode> common = {
      {"--help", Options::Mode::kHelp},
      {"-h", Options::Mode::kHelp},
      {"--version", Options::Mode::kVersion},
  };
  static const std::map<std::string, Options::Mode> withWindows = [] {
    auto all = common;
    all.emplace("--console", Options::Mode::kRun);
    all.emplace("--service", Options::Mode::kService);
    all.emplace("--install-service", Options::Mode::kInstallService);
    all.emplace("--remove-service", Options::Mode::kRemoveService);
    return all;
  }();
  return windows ? withWindows : common;
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& args, bool windows) {
  Options o;
  std::string modeOption;  // the option that chose a mode other than the default
  static const std::map<std::string, Options::Mode> commands = {
      {"export", Options::Mode::kExport},
      {"import-ncid", Options::Mode::kImportNcid},
      {"import-contacts", Options::Mode::kImportContacts},
      {"set-password", Options::Mode::kSetPassword},
  };
  if (const auto command = args.empty() ? commands.end() : commands.find(args[0]); command != commands.end()) {
    o.mode = command->second;
    modeOption = command->first;
  }
  const bool importing = o.mode == Options::Mode::kImportNcid || o.mode == Options::Mode::kImportContacts;
  for (size_t i = modeOption.empty() ? 0 : 1; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (const size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (const auto setter = ValueOptions().find(name); setter != ValueOptions().end()) {
      if (!value) {
        if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
        value = args[++i];
      }
      if (value->empty()) throw UsageError(name + " needs a value");
      setter->second(o, *value);
      continue;
    }
    if (const auto flag = FlagOptions().find(name); flag != FlagOptions().end() && !value) {
      flag->second(o);
      continue;
    }
    if (importing && !name.starts_with("-")) {
      o.files.push_back(args[i]);
      continue;
    }
    const auto& modes = ModeOptions(windows);
    const auto mode = modes.find(name);
    if (mode == modes.end() || value) throw UsageError("unknown option: " + args[i]);
    // Help and version win over anything else; two different actions are
    // a mistake.
    if (o.mode == Options::Mode::kHelp || mode->second == Options::Mode::kHelp) {
      o.mode = Options::Mode::kHelp;
    } else if (o.mode == Options::Mode::kVersion || mode->second == Options::Mode::kVersion) {
      o.mode = Options::Mode::kVersion;
    } else if (!modeOption.empty() && name != modeOption) {
      throw UsageError(modeOption + " and " + name + " cannot be used together");
    } else {
      o.mode = mode->second;
      modeOption = name;
    }
  }
  // Options that contradict each other are a mistake rather than one
  // silently winning.
  if (o.noRelay && !o.relay.empty()) throw UsageError("--relay and --no-relay cannot be used together");
  if (o.noHttp && !o.http.empty()) throw UsageError("--http and --no-http cannot be used together");
  if (o.noHttp && !o.httpHosts.empty()) throw UsageError("--http-host and --no-http cannot be used together");
  if (o.noRelay && o.allowCodeWrites) throw UsageError("--allow-code-writes and --no-relay cannot be used together");
  if (o.noHistory && (o.history || o.keepDays || o.keepCalls))
    throw UsageError("--no-history cannot be used with --history, --keep-days or --keep-calls");
  const bool exporting = o.mode == Options::Mode::kExport;
  if (!exporting && (o.csv || o.from || o.to)) throw UsageError("--csv, --from and --to are for export");
  if (exporting && !o.csv) throw UsageError("export needs a format: --csv");
  if (o.webhooks.empty() && o.webhookGets.empty() && (o.webhookEvents || o.webhookSecretFile || o.webhookCa))
    throw UsageError("--webhook-events, --webhook-secret-file and --webhook-ca need a --webhook or --webhook-get");
  if (importing && o.files.empty()) throw UsageError(modeOption + " needs at least one FILE");
  return o;
}

std::string Usage(bool windows) {
  std::string program = windows ? "LineServer.exe" : "lineserver";
  std::string text = "usage: " + program +
                     " [--listen ADDR:PORT]... [--allow CIDR]... [--gateway HOST:PORT]\n"
                     "       [--relay ADDR:PORT]... [--no-relay] [--allow-code-writes]\n"
                     "       [--http ADDR:PORT]... [--no-http]\n"
                     "       [--max-connections N] [--max-per-address N]\n"
                     "       [--device PATH|COMn]... [--line-label FORMAT] [--log FILE]\n"
                     "       [--log-max-size BYTES] [--history FILE | --no-history]\n"
                     "       [--keep-days N] [--keep-calls N] [--mqtt URL [--mqtt-...]]\n"
                     "       [--webhook URL]... [--webhook-get TEMPLATE]... [--webhook-events TYPE,...]\n"
                     "       [--webhook-secret-file FILE] [--webhook-ca FILE] [--version] [--help]\n"
                     "       " +
                     program + " export --csv [--from DATE] [--to DATE] [--history FILE]\n" + "       " + program +
                     " import-ncid FILE... [--history FILE] [--alias FILE] ...\n" + "       " + program +
                     " import-contacts FILE... [--alias FILE]\n" + "       " + program +
                     " set-password [--history FILE]\n" +
                     "       [--alias FILE] [--blacklist FILE] [--whitelist FILE] with any of them\n";
  if (windows) text += "       [--console | --install-service | --remove-service]\n";
  text +=
      "\n"
      "Serves the calls of the caller-ID line monitors to NCID clients, and the\n"
      "devices themselves to the kits of other PCs (the relay).\n"
      "\n"
      "  --listen ADDR:PORT   where clients connect (repeatable; default " +
      std::string(kDefaultListen) +
      ";\n"
      "                       IPv6 as [ADDR]:PORT)\n"
      "  --allow CIDR         networks whose clients are accepted (repeatable; default\n"
      "                       loopback, 10/8, 172.16/12, 192.168/16, fc00::/7, fe80::/10)\n"
      "  --gateway HOST:PORT  also send every call to the NCID server there\n"
      "  --relay ADDR:PORT    where kits of other PCs connect to use the devices\n"
      "                       (repeatable; default " +
      std::string(kDefaultRelay) +
      "; the same --allow list)\n"
      "  --no-relay           no relay: only NCID clients are served\n"
      "  --allow-code-writes  relay kits may write the devices' user codes (refused\n"
      "                       by default)\n"
      "  --http ADDR:PORT     where browsers see the calls' page and the HTTP API\n"
      "                       (repeatable; default 127.0.0.1:8080 and [::1]:8080,\n"
      "                       loopback only; the same --allow list)\n"
      "  --http-host NAME     a name browsers reach the page by (repeatable; an\n"
      "                       address, localhost and this machine's name always)\n"
      "  --no-http            no page and no HTTP API\n"
      "  --max-connections N  NCID clients at most at once, and relay kits (default " +
      std::to_string(kDefaultMaxConnections) +
      ";\n"
      "                       more are closed at connect and logged)\n"
      "  --max-per-address N  clients from one address at most, and kits (default " +
      std::to_string(kDefaultMaxPerAddress) +
      ")\n"
      "  --device PORT        use only this port (repeatable; default: every device found)\n"
      "  --line-label FORMAT  the LINE label of each line (default %L): %L the line\n"
      "                       number with two digits, %D the device number, %N the line\n"
      "                       on its device, %S the device's serial number, %% a percent\n"
      "  --log FILE           log to FILE instead of standard error\n"
      "  --log-max-size BYTES at this size the log file moves to FILE.1 (replacing it)\n"
      "                       and starts again; K, M, G for KiB, MiB, GiB (default 10M;\n"
      "                       0: no limit)\n"
      "  --history FILE       keep every call in this SQLite file (default " +
      std::string(windows ? "LineServer\\calls.db in\n"
                            "                       %ProgramData% for the service, %LOCALAPPDATA% in a console)\n"
                          : "/var/lib/lineserver/\n"
                            "                       calls.db for root, else $XDG_STATE_HOME/lineserver/calls.db)\n") +
      "  --no-history         keep no history\n"
      "  --keep-days N        forget the calls older than N days (default: keep all)\n"
      "  --keep-calls N       keep only the latest N calls (default: keep all)\n"
      "  export --csv         write the history as CSV to standard output, the calls\n"
      "                       from --from DATE to --to DATE (YYYY-MM-DD [HH:MM:SS])\n"
      "  --alias FILE         names for numbers, names and lines in NCID's alias syntax\n"
      "                       (default ncidd.alias in the history's folder, if there)\n"
      "  --blacklist FILE     calls to mark as unwanted, never refused (default\n"
      "                       ncidd.blacklist beside the history)\n"
      "  --whitelist FILE     exceptions to the blacklist (default ncidd.whitelist)\n"
      "  import-ncid FILE...  another NCID server's cidcall.log into the history, its\n"
      "                       ncidd.alias, ncidd.blacklist, ncidd.whitelist into ours;\n"
      "                       importing again adds nothing\n"
      "  import-contacts FILE...  a CSV (name, number) or vCard file as aliases\n"
      "  set-password         set the password that changes names and lists over HTTP\n"
      "                       (read without echo, or from standard input; kept as a\n"
      "                       slow hash in http-password beside the history)\n"
      "  --http-password-for-reading  reading the history over HTTP needs it too\n"
      "  --mqtt URL           publish the lines, calls and devices to an MQTT broker:\n"
      "                       mqtt://[USER@]HOST[:PORT][/PREFIX] or mqtts://... (TLS;\n"
      "                       default PREFIX lineserver/ID)\n"
      "  --mqtt-password-file FILE  the broker password, its first line (else the\n"
      "                       environment's LINESERVER_MQTT_PASSWORD; never on the\n"
      "                       command line)\n"
      "  --mqtt-ca FILE       mqtts: the CA certificate(s) to trust\n"
      "  --mqtt-cert FILE, --mqtt-key FILE  mqtts: this server's client certificate\n"
      "  --mqtt-id ID         this server's id in topics and Home Assistant (default:\n"
      "                       the host name, lower case, [a-z0-9_-])\n"
      "  --mqtt-discovery PREFIX  Home Assistant's discovery prefix (default\n"
      "                       homeassistant); --no-mqtt-discovery: none\n"
      "  --webhook URL        POST each call event as JSON to this http(s) URL\n"
      "                       (repeatable; " +
      std::string(windows ? "this build sends plain http only" : "https checks the certificate and host") +
      ")\n"
      "  --webhook-get TEMPLATE  GET this URL at each call event, its {number}, {name},\n"
      "                       {line}, {label}, {call_id} and {event_type} filled in,\n"
      "                       each percent-encoded (repeatable; for screen-pop programs)\n"
      "  --webhook-events TYPE,...  only these events to the webhooks: incoming, ring,\n"
      "                       answered, missed, ended, outgoing (default: all)\n"
      "  --webhook-secret-file FILE  sign each POST's body with the secret in FILE:\n"
      "                       X-Signature: sha256=<hex HMAC-SHA256>\n"
      "  --webhook-ca FILE    trust the certificates in FILE (PEM) for https webhooks,\n"
      "                       beside the system's\n";
  if (windows)
    text +=
        "  --console            serve in this console (the default)\n"
        "  --install-service    register as a Windows service that starts with Windows,\n"
        "                       with the other options given here, and start it\n"
        "  --remove-service     stop and remove that service\n";
  return text;
}

std::string ServiceCommandLine(const std::vector<std::string>& args) {
  // Quoted as the C runtime splits a command line: backslashes are literal
  // except before a quote.
  std::string line = "--service";
  for (const std::string& arg : args) {
    if (arg == "--install-service" || arg == "--console") continue;
    line += " \"";
    size_t backslashes = 0;
    for (const char c : arg) {
      if (c == '\\') {
        ++backslashes;
      } else {
        if (c == '"') line.append(backslashes + 1, '\\');
        backslashes = 0;
      }
      line += c;
    }
    line.append(backslashes, '\\');
    line += '"';
  }
  return line;
}

}  // namespace telo::lineserver
