#pragma once

#include <cstdint>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace telo::lineserver {

// What the line server was asked to do on its command line. Values are kept
// as written; the parts that use them (listening, the allow list, the
// gateway, the labels) check their own syntax and say what is wrong.
struct Options {
  enum class Mode {
    kRun,             // serve in the foreground
    kHelp,            // print the usage
    kVersion,         // print the version
    kService,         // Windows: run under the service manager
    kInstallService,  // Windows: register the service
    kRemoveService,   // Windows: remove the service
    kExport,          // `export --csv`: the history to standard output
    kImportNcid,      // `import-ncid FILE...`: another server's log and names
    kImportContacts,  // `import-contacts FILE...`: contacts as aliases
    kSetPassword,     // `set-password`: the administrator's password for HTTP
  };
  Mode mode = Mode::kRun;
  std::vector<std::string> listen;  // ADDR:PORT; empty: the default endpoint
  std::vector<std::string> allow;   // CIDR; empty: loopback and the private ranges
  std::optional<std::string> gateway;
  std::vector<std::string> devices;  // empty: every device found
  std::optional<std::string> lineLabel;
  std::optional<std::string> logFile;
  std::optional<std::string> logMaxSize;  // BYTES, K, M or G; the log file rotates there
  std::vector<std::string> relay;         // ADDR:PORT; empty: the relay's default endpoint
  bool noRelay = false;                   // no relay endpoint at all
  bool allowCodeWrites = false;           // relay kits may write the devices' user codes
  // Clients (and kits) at once, in all and from one address; none: the
  // defaults below.
  std::optional<std::string> maxConnections;
  std::optional<std::string> maxPerAddress;
  std::optional<std::string> history;  // the history's file; none: the default place
  bool noHistory = false;
  std::optional<std::string> keepDays, keepCalls;
  bool csv = false;                     // export: as CSV (the one format)
  std::optional<std::string> from, to;  // export: DATE or "DATE TIME"
  // NCID's alias, blacklist and whitelist files; none: beside the history.
  std::optional<std::string> alias, blacklist, whitelist;
  std::vector<std::string> files;  // the imports' files
  std::vector<std::string> http;   // ADDR:PORT; empty: the HTTP server's default endpoints
  // Names browsers may reach the page by, besides its addresses, localhost
  // and the machine's own name.
  std::vector<std::string> httpHosts;
  bool noHttp = false;  // no HTTP server (no page, no API)
  // HTTP: every GET of the API needs a session, as changes do.
  bool httpPasswordForReading = false;
  // The broker to publish to, and its TLS files, password file, Home
  // Assistant's discovery prefix and this server's id there.
  std::optional<std::string> mqtt, mqttCa, mqttCert, mqttKey, mqttPasswordFile, mqttDiscovery, mqttId;
  bool noMqttDiscovery = false;
  // Each call event POSTed to each --webhook URL, and a GET of each
  // --webhook-get template; the types sent, the secret that signs the POSTs
  // and more trusted roots for https.
  std::vector<std::string> webhooks, webhookGets;
  std::optional<std::string> webhookEvents, webhookSecretFile, webhookCa;
};

// A command line that cannot be understood; the message names the argument.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `parse(value)`, its std::exception turned into a UsageError that names the
// option and the value.
template <typename Parse>
auto Checked(const char* option, const std::string& value, Parse parse) {
  try {
    return parse(value);
  } catch (const std::exception& e) {
    throw UsageError(std::string(option) + " " + value + ": " + e.what());
  }
}

inline constexpr const char* kDefaultListen = "0.0.0.0:3333";
inline constexpr const char* kDefaultRelay = "0.0.0.0:3335";
// Loopback only: nothing of the calls is on the network until the
// administrator says where.
inline constexpr const char* kDefaultHttp[] = {"127.0.0.1:8080", "[::1]:8080"};
inline constexpr uint64_t kDefaultLogMaxSize = 10 * 1024 * 1024;
// Each endpoint kind (NCID clients, relay kits) has its own count.
inline constexpr size_t kDefaultMaxConnections = 1000;
inline constexpr size_t kDefaultMaxPerAddress = 64;
// The most either limit may be set to.
inline constexpr size_t kMaxConnectionsLimit = 1000000;

// The arguments after the program's name. `windows` accepts the options of
// the Windows program (--console, --install-service, --remove-service, and
// --service, which the service manager's command line carries).
Options ParseOptions(const std::vector<std::string>& args, bool windows);

// The text --help prints.
std::string Usage(bool windows);

// The command line a registered service runs with: the options that were
// given to --install-service, each quoted for Windows, after --service.
std::string ServiceCommandLine(const std::vector<std::string>& args);

}  // namespace telo::lineserver
