#include "program/history_host.h"

#include "calls/ncid_log.h"

#include <cstdio>
#include <stdexcept>

#ifdef TELO_HISTORY
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "calls/wall_clock.h"
#include "history/call_store.h"
#include "history/csv_export.h"
#include "history/default_path.h"
#include "history/history_recorder.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#endif

namespace telo::lineserver {

#ifdef TELO_HISTORY
namespace {

using history::CallStore;

int64_t Count(const char* option, const std::optional<std::string>& text) {
  if (!text) return 0;
  size_t used = 0;
  int64_t n = 0;
  try {
    n = std::stoll(*text, &used);
  } catch (const std::exception&) {
  }
  if (used != text->size() || n <= 0) throw UsageError(std::string(option) + " " + *text + ": not a count above 0");
  return n;
}

}  // namespace

std::filesystem::path HistoryPathOf(const Options& options) {
  if (options.history) return std::filesystem::u8path(*options.history);
  try {
    return history::DefaultHistoryPath(options.mode == Options::Mode::kService);
  } catch (const std::exception& e) {
    throw UsageError(std::string("no default place for the history (") + e.what() + "): use --history FILE");
  }
}

namespace {

std::filesystem::path PathOf(const Options& options) { return HistoryPathOf(options); }

// A message as the history keeps it: taken `now` (its place among the
// calls), NCID's texts for unknown data stored as empty, as an import does.
Message Stored(const NcidMessage& m, const LocalTime& now) {
  const auto known = [](const std::string& data, const char* unknown) { return data == unknown ? "" : data; };
  Message stored;
  stored.text = m.text;
  stored.at = now;
  stored.line = known(m.line, kNoLine);
  stored.number = known(m.number, kNoNumber);
  stored.name = known(m.name, kNoName);
  stored.mtype = m.mtype;
  return stored;
}

// How often the retention runs after the start.
constexpr std::chrono::hours kTrimEvery{1};

class Host final : public HistoryHost {
 public:
  Host(std::unique_ptr<CallStore> store, const HistoryConfig& config, EventLog& log)
      : store_(std::move(store)),
        reader_(std::make_shared<Reader>(config.path)),
        keep_{config.keepDays, config.keepCalls},
        log_(log) {}
  ~Host() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (timer_.joinable()) timer_.join();
    // The reader closes before the writer: the last connection to close
    // folds the WAL into the file and removes it, which a reader cannot.
    std::lock_guard lock(reader_->mutex);
    reader_->closed = true;
    reader_->store.reset();
  }

  void Record(calls::CallModel& model, std::function<void(std::function<void()>)> post) override {
    post_ = post;
    // The writes of calls in progress follow their lines, on the same
    // thread; an end is written, durably, before its END line.
    recorder_.emplace(
        model, *store_, SystemLocalTime,
        [this](const std::string& what) { log_.WriteRepeatable("history write failed", "history: " + what); }, post);
    if (keep_.KeepsEverything()) return;
    timer_ = std::thread([this, post = std::move(post)] {
      std::unique_lock lock(mutex_);
      while (!wake_.wait_for(lock, kTrimEvery, [this] { return stopping_; })) post([this] { Trim(); });
    });
  }

  void RecordMessage(const NcidMessage& message) override {
    if (!post_) return;
    history::StoredMessage stored;
    stored.type = message.type;
    stored.message = Stored(message, SystemLocalTime());
    post_([this, stored = std::move(stored)] {
      try {
        store_->PutMessage(stored);
      } catch (const std::exception& e) {
        log_.WriteRepeatable("history write failed", std::string("history: ") + e.what());
      }
    });
  }

  // On the thread that writes the history.
  void Trim() {
    try {
      if (const int64_t deleted = store_->Apply(keep_, SystemLocalTime()); deleted > 0)
        log_.Write("history: " + std::to_string(deleted) + " old calls deleted");
    } catch (const std::exception& e) {
      log_.WriteRepeatable("history write failed", std::string("history: ") + e.what());
    }
  }

  std::function<std::vector<std::string>(size_t)> CallLog() const override {
    return [read = Reading(), reader = reader_](size_t limit) {
      std::vector<std::string> lines;
      read([&](CallStore& store) {
        // Clients that connect together (after a restart of their network)
        // share one reading of the file while nothing was written to it (a
        // message stored is a write): the reading holds up every client's
        // lines for tens of milliseconds.
        const int64_t version = store.DataVersion();
        if (reader->log && reader->log->version == version && reader->log->limit == limit) {
          lines = reader->log->lines;
          return;
        }
        const auto newest = static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX));
        std::vector<history::StoredMessage> messages;
        store.ForNewestMessages(newest, [&](const history::StoredMessage& m) { messages.push_back(m); });
        // Both come oldest first: each message goes before the first call
        // that began after it or within its second (the history keeps
        // seconds).
        size_t next = 0;
        const auto messagesUpTo = [&](const std::string& before) {
          for (; next < messages.size() && history::ToText(messages[next].message.at) <= before; ++next)
            lines.push_back(MessageLog(messages[next].message, KindOfType(messages[next].type)));
        };
        store.ForNewest(newest, [&](const history::StoredCall& c) {
          messagesUpTo(history::ToText(c.call.firstSign));
          AppendCallLog({c.call, c.name, c.blacklisted, KindOfType(c.logType)}, lines);
        });
        messagesUpTo("~");  // later than any time
        reader->log = Reader::Log{version, limit, lines};
      });
      return lines;
    };
  }

  HistoryReading Reading() const override {
    return [reader = reader_](const std::function<void(CallStore&)>& read) {
      std::lock_guard lock(reader->mutex);
      if (reader->closed) throw std::runtime_error("the history is closed");
      if (!reader->store) {
        CallStore::Options options;
        options.readOnly = true;
        // The writer checked the file at the start: a second check would
        // read the whole file again while the first reader waits.
        options.check = false;
        reader->store = CallStore::Open(reader->path, options);
      }
      read(*reader->store);
    };
  }

  CallStore& store() { return *store_; }

 private:
  std::unique_ptr<CallStore> store_;
  // The call log's connection: the network thread's, closed with the host.
  struct Reader {
    explicit Reader(std::filesystem::path p) : path(std::move(p)) {}
    const std::filesystem::path path;
    std::mutex mutex;
    std::unique_ptr<CallStore> store;
    bool closed = false;
    // The last call log read, and the file's data version it was read at.
    struct Log {
      int64_t version = 0;
      size_t limit = 0;
      std::vector<std::string> lines;
    };
    std::optional<Log> log;
  };
  const std::shared_ptr<Reader> reader_;
  const history::Retention keep_;
  EventLog& log_;
  std::optional<history::HistoryRecorder> recorder_;
  std::function<void(std::function<void()>)> post_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread timer_;
};

}  // namespace

std::optional<HistoryConfig> ConfigureHistory(const Options& options) {
  if (options.noHistory) return std::nullopt;
  HistoryConfig config;
  config.path = PathOf(options);
  config.keepDays = Count("--keep-days", options.keepDays);
  config.keepCalls = Count("--keep-calls", options.keepCalls);
  return config;
}

std::unique_ptr<HistoryHost> HistoryHost::Open(const HistoryConfig& config, EventLog& log) {
  const std::string name = history::PathText(config.path);
  std::error_code ec;
  if (config.path.has_parent_path()) std::filesystem::create_directories(config.path.parent_path(), ec);
  if (ec) throw std::runtime_error(name + ": cannot create its folder: " + ec.message());
  auto host = std::make_unique<Host>(CallStore::Open(config.path), config, log);
  CallStore& store = host->store();
  const int64_t deleted = store.Apply({config.keepDays, config.keepCalls}, SystemLocalTime());
  std::string line = "history " + name + ": " + std::to_string(store.Count()) + " calls";
  if (store.ClosedAtOpen() > 0) line += ", " + std::to_string(store.ClosedAtOpen()) + " left unfinished closed as cut";
  if (deleted > 0) line += ", " + std::to_string(deleted) + " old calls deleted";
  log.Write(line);
  return host;
}

int RunExport(const Options& options) {
  try {
    const auto from = history::ParseDateBound(options.from.value_or(""), false);
    const auto to = history::ParseDateBound(options.to.value_or(""), true);
    if ((options.from && !from) || (options.to && !to)) {
      std::fprintf(stderr, "--from and --to take YYYY-MM-DD or \"YYYY-MM-DD HH:MM:SS\"\n");
      return 2;
    }
    CallStore::Options read;
    read.readOnly = true;
    const auto store = CallStore::Open(PathOf(options), read);
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // the rows end in CRLF already
#endif
    history::WriteCsv(*store, from.value_or(""), to.value_or(""), std::cout);
    std::cout.flush();
    return std::cout ? 0 : 1;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

#else  // a build without SQLite

std::optional<HistoryConfig> ConfigureHistory(const Options& options) {
  if (options.history || options.keepDays || options.keepCalls)
    throw UsageError("this build keeps no call history (it was built without SQLite)");
  return std::nullopt;
}

std::unique_ptr<HistoryHost> HistoryHost::Open(const HistoryConfig&, EventLog&) {
  throw std::runtime_error("this build keeps no call history");
}

std::filesystem::path HistoryPathOf(const Options&) {
  throw UsageError("this build keeps no call history (it was built without SQLite)");
}

int RunExport(const Options&) {
  std::fprintf(stderr, "this build keeps no call history (it was built without SQLite)\n");
  return 1;
}

#endif

}  // namespace telo::lineserver
