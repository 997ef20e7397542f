#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "calls/call_model.h"
#include "names/aliases.h"
#include "names/lists.h"
#include "names/requests.h"
#include "net/event_log.h"
#include "program/history_host.h"
#include "program/options.h"

namespace telo::lineserver {

// The names' files: NCID's alias file, blacklist and whitelist. None: not
// used.
struct NamesConfig {
  std::optional<std::filesystem::path> alias, blacklist, whitelist;
};

// --alias, --blacklist and --whitelist; each one not given is ncidd.alias,
// ncidd.blacklist or ncidd.whitelist in the history's folder (none without
// a history), so that an office's files copied there are found.
NamesConfig ConfigureNames(const Options& options, const std::optional<HistoryConfig>& history);

// The names the running server gives its calls. A file that is not there
// holds nothing (it is created by the first import into it); each line
// that cannot be used is logged with its number and left out. Clients'
// requests (names::RequestHandler over paths() and this) read and replace
// the files while calls are named.
class Names : public names::NamesKeeper {
 public:
  // Throws std::runtime_error naming the file when one cannot be read.
  static std::unique_ptr<Names> Load(const NamesConfig& config, EventLog& log);

  // The call model's naming hook: aliases applied, then the lists, held
  // against the identity as it came and as aliased. Any thread.
  calls::Identity Apply(const calls::Identity& heard) const;

  // "3 aliases, 1 blacklisted, 0 whitelisted": what is in use, for the log.
  std::string Summary() const;

  // The files' paths, as Load was given them.
  names::NamesPaths paths() const { return {config_.alias, config_.blacklist, config_.whitelist}; }

  // Any thread; `look` and `change` run under the lock calls are named by.
  void Read(const std::function<void(const names::NamesFiles&)>& look) const override;
  void Update(const std::function<void(names::NamesFiles&)>& change) override;

 private:
  mutable std::mutex mutex_;
  NamesConfig config_;
  names::NamesFiles files_;
};

// A path as UTF-8, as messages name it.
inline std::string PathName(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Reads a names file that may not be there yet (then empty); logs (to
// `log`) each of its bad lines. Throws std::runtime_error when it cannot.
template <typename File>
File LoadNamesFile(const std::filesystem::path& path, const char* what, EventLog* log);

}  // namespace telo::lineserver
