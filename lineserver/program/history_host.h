#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/call_model.h"
#include "net/event_log.h"
#include "net/ncid_client_lines.h"
#include "program/options.h"

namespace telo::history {
class CallStore;
}

namespace telo::lineserver {

// Runs a reading of the history through the readers' connection.
using HistoryReading = std::function<void(const std::function<void(history::CallStore&)>&)>;

// Where the history is kept and how much of it.
struct HistoryConfig {
  std::filesystem::path path;
  int64_t keepDays = 0;  // 0: no limit
  int64_t keepCalls = 0;
};

// The history's options, checked: none for --no-history (and in a build
// without SQLite, which refuses --history and the rest with UsageError).
std::optional<HistoryConfig> ConfigureHistory(const Options& options);

// The running server's history: the store, its consumer of the calls and
// its retention.
class HistoryHost {
 public:
  // Opens the file (creating its folder), closes the calls a crash left
  // unfinished and applies the retention; logs what it found. Throws
  // std::runtime_error naming the file and the reason when it cannot.
  static std::unique_ptr<HistoryHost> Open(const HistoryConfig& config, EventLog& log);
  virtual ~HistoryHost() = default;
  // Stores the model's calls from now on. The model tells consumers in the
  // order they subscribed: call this before the NCID lines' formatter
  // subscribes, so that a finished call is durable before its END line is
  // made. Runs the retention about hourly through `post` (to the thread
  // that writes the history, the devices').
  virtual void Record(calls::CallModel& model, std::function<void(std::function<void()>)> post) = 0;
  // Stores a message (MSG:, NOT:) a client or gateway sent, as the server
  // took it now, on the thread Record's `post` reaches; a write that fails
  // is logged. From any thread, once Record was called.
  virtual void RecordMessage(const NcidMessage& message) = 0;
  // The call log a client gets at connect, as a function of its own: the
  // newest `limit` calls and messages as their NCID log lines (CIDLOG:,
  // ENDLOG:, MSGLOG: ...), oldest first, each message in its place among
  // the calls by the time it was taken. It reads through a connection of its own (the file's WAL
  // lets it read while the devices' thread writes), opened at its first
  // call, and outlives this host; call it from one thread only, the
  // network's. It throws std::runtime_error when the file cannot be read.
  virtual std::function<std::vector<std::string>(size_t limit)> CallLog() const = 0;
  // Readings of the history (the HTTP API's) through that same connection,
  // on the same terms: the network's thread, and StoreError or
  // std::runtime_error when the file cannot be read.
  virtual HistoryReading Reading() const = 0;
};

// The history's file as the options name it (or its default place), where
// it is kept or would be: files that belong with it go beside it. Throws
// UsageError when there is no default place.
std::filesystem::path HistoryPathOf(const Options& options);

// `export`: writes the history as CSV to standard output; the exit code.
int RunExport(const Options& options);

}  // namespace telo::lineserver
