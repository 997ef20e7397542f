// lineserver / LineServer.exe: the calls of the caller-ID line monitors for
// every NCID client on the network, and for an NCID server as a gateway.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "net/ncid_server.h"
#include "program/import_command.h"
#include "program/password_command.h"
#include "program/options.h"
#include "net/rate_limited_log.h"
#include "program/serve.h"
#include "net/stream_log.h"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>

#include "program/service_win32.h"
#else
#include <signal.h>
#include <sys/resource.h>
#endif

namespace telo::lineserver {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

// Where a service logs when it is not told: it has no console.
std::string ServiceLogFile() {
  wchar_t* folder = nullptr;
  std::wstring path = L"C:\\ProgramData";
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder))) path = folder;
  CoTaskMemFree(folder);
  path += L"\\LineServer";
  CreateDirectoryW(path.c_str(), nullptr);
  path += L"\\LineServer.log";
  return Utf8(path.c_str());
}
#else
constexpr bool kWindows = false;
#endif

std::unique_ptr<StreamLog> OpenLog(const std::optional<std::string>& file, uint64_t maxSize) {
  if (!file) return std::make_unique<StreamLog>();
  return std::make_unique<StreamLog>(std::filesystem::u8path(*file), maxSize);
}

int Main(const std::vector<std::string>& args) {
  Options options;
  Config config;
  try {
    options = ParseOptions(args, kWindows);
    if (options.mode == Options::Mode::kHelp) {
      std::fputs(Usage(kWindows).c_str(), stdout);
      return 0;
    }
    if (options.mode == Options::Mode::kVersion) {
      std::printf("%s %s\n", kWindows ? "LineServer" : "lineserver", KitVersion().c_str());
      return 0;
    }
    if (options.mode == Options::Mode::kExport) return RunExport(options);
    if (options.mode == Options::Mode::kImportNcid) return RunImportNcid(options);
    if (options.mode == Options::Mode::kImportContacts) return RunImportContacts(options);
    if (options.mode == Options::Mode::kSetPassword) return RunSetPassword(options);
    config = Configure(options);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s\n%s", e.what(), Usage(kWindows).c_str());
    return 2;
  }
#ifdef _WIN32
  if (options.mode == Options::Mode::kInstallService) return InstallService(args);
  if (options.mode == Options::Mode::kRemoveService) return RemoveService();
  if (options.mode == Options::Mode::kService && !options.logFile) options.logFile = ServiceLogFile();
#endif

  std::unique_ptr<StreamLog> file;
  try {
    file = OpenLog(options.logFile, config.logMaxSize);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // Counts of what was left out are written within about a second of
  // their interval's end, even when nothing else happens then.
  RateLimitedLog log(*file, RateLimitedLog::Limits{}, std::chrono::steady_clock::now, std::chrono::seconds(1));
  log.Write(std::string(kWindows ? "LineServer " : "lineserver ") + KitVersion() + " starting");

#ifdef _WIN32
  if (options.mode == Options::Mode::kService)
    return RunAsService([&](const auto& ready) { return Serve(config, log, ready); });
#else
  // A client that goes away while a line is written to it is the network's
  // business, not a reason to end.
  signal(SIGPIPE, SIG_IGN);
  // Each client is a descriptor: hundreds of them need more than the usual
  // soft limit of 1024, up to what the system allows.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
#endif
  return Serve(config, log, nullptr);
}

}  // namespace
}  // namespace telo::lineserver

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(telo::lineserver::Utf8(argv[i]));
  return telo::lineserver::Main(args);
}
#else
int main(int argc, char** argv) { return telo::lineserver::Main(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
