#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "calls/call_record.h"
#include "history/call_query.h"
#include "history/file_lock.h"

struct sqlite3;
struct sqlite3_stmt;

namespace telo::history {

// A history that cannot be used: the message names the file and the reason
// ("calls.db: file is not a database").
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One stored call: the call model's record as the history keeps it, with
// what the history adds (a name, the blacklist's mark, where it came from).
struct StoredCall {
  calls::CallRecord call;
  std::string name;          // empty: none known
  bool blacklisted = false;  // marked, never refused: the devices only listen
  std::string source = "device";
  // The call was answered though its record has no stamp of it (a call read
  // back from the file: its answer time is stored).
  bool answered = false;
  // Monotonic-derived, in milliseconds from the first sign; none: not reached.
  std::optional<int64_t> answerAfterMs;
  std::optional<int64_t> durationMs;
  // The local time of this write: where a call that a crash left unfinished
  // is taken to have ended. None: the system's clock now.
  std::optional<lineserver::LocalTime> written;
  // A call imported from another server's log: its import key (unique in
  // the file: importing the log again adds nothing) and the type its first
  // line had there ("CID", "HUP", "BLK" ...). Empty for the kit's own calls.
  std::string importKey;
  std::string logType;
};

// One page of calls, newest first (by first sign; of equal ones, the one
// stored later first), and where the next page starts: give `next` as the
// next query's `before`. None: this was the last page.
struct CallPage {
  std::vector<StoredCall> calls;
  std::optional<std::string> next;
};

// A text message (MSG, NOT) as the history keeps it.
struct StoredMessage {
  lineserver::Message message;
  std::string type = "MSG";  // or NOT
  std::string importKey;     // empty: not imported
};

// What an import did with each call or message.
struct ImportCounts {
  int64_t added = 0;
  int64_t completed = 0;  // stored without an end before, and now with one
  int64_t present = 0;    // there already: nothing changed
};

// Has the call ended in a known way (not in progress, not unknown)?
inline bool HasEnd(calls::CallEnd end) { return end != calls::CallEnd::kInProgress && end != calls::CallEnd::kUnknown; }

// What the history keeps; zero: no limit.
struct Retention {
  int64_t days = 0;
  int64_t calls = 0;
  bool KeepsEverything() const { return days == 0 && calls == 0; }
};

// The call history in one SQLite file (WAL journal), owned by one server at
// a time: a lock file beside it (PATH.lock) is held while the store is open,
// so that a second server on the same file is refused at start while a
// reader (export) still reads it.
//
// Durability: the connection runs with synchronous=NORMAL, under which a
// WAL commit survives the process being killed but a power cut may take the
// last commits back; the commit that completes a call runs with
// synchronous=FULL, which syncs the WAL and, with it, every commit before.
// A finished call thus costs one sync and an update in progress none.
//
// Every value goes into SQL as a bound parameter. Not thread-safe: one
// thread uses a store.
class CallStore {
 public:
  struct Options {
    // A ceiling on the file's size in pages (SQLite's max_page_count): the
    // disk as full as that. 0: none. For tests of a full disk.
    int64_t maxPages = 0;
    // Open for reading only, without the lock (export).
    bool readOnly = false;
    // Check the file's pages at open (PRAGMA quick_check), which reads the
    // whole file. Off for a reader of a file its writer has checked.
    bool check = true;
  };

  // Opens or creates the history at `path` (its folder must exist), brings
  // its schema up to date and closes the calls a crash left unfinished as
  // cut. Throws StoreError when the file cannot be used.
  static std::unique_ptr<CallStore> Open(const std::filesystem::path& path, Options options);
  static std::unique_ptr<CallStore> Open(const std::filesystem::path& path) { return Open(path, Options{}); }
  ~CallStore();
  CallStore(const CallStore&) = delete;
  CallStore& operator=(const CallStore&) = delete;

  // The schema version this program writes.
  static int CurrentVersion();
  int Version();

  // How many calls Open found unfinished and closed as cut.
  int64_t ClosedAtOpen() const { return closedAtOpen_; }

  // Stores the call as it is now (inserted or updated by its id). `durable`:
  // synced before this returns (a finished call). Throws StoreError.
  void Put(const StoredCall& call, bool durable);

  // Deletes the finished calls outside `keep`, the oldest first, and the
  // messages older than its days; `now` is the local time the days count
  // back from. The number of calls deleted.
  int64_t Apply(const Retention& keep, const lineserver::LocalTime& now);

  // Every call whose first sign is within [from, to] (local "YYYY-MM-DD
  // HH:MM:SS"; empty: open), oldest first.
  void ForEach(const std::string& from, const std::string& to, const std::function<void(const StoredCall&)>& visit);
  // The newest `limit` calls by their first sign, oldest of them first.
  void ForNewest(int64_t limit, const std::function<void(const StoredCall&)>& visit);
  std::optional<StoredCall> Find(const std::string& id);
  int64_t Count();
  // SQLite's data version of this connection: it changes when another
  // connection (the server's writer, for a reader) has committed since.
  int64_t DataVersion();

  // The queries of the history's readers (call_query.cpp). Page: at most
  // `limit` (at least 1) calls that match `filter`, newest first, from just
  // after `before` (none: from the newest). ForEachMatching: every call that
  // matches, oldest first. LastOfLine: the newest call on `line` that has
  // ended.
  CallPage Page(const CallFilter& filter, int64_t limit, const std::optional<PageCursor>& before);
  void ForEachMatching(const CallFilter& filter, const std::function<void(const StoredCall&)>& visit);
  std::optional<StoredCall> LastOfLine(int line);

  // Stores imported calls and messages by their import keys, in one
  // durable transaction: one already there is left as it is, except a call
  // stored with an unknown end that now has one, which is completed.
  // Throws StoreError (and stores none of them).
  ImportCounts Import(const std::vector<StoredCall>& calls, const std::vector<StoredMessage>& messages);
  // Stores a message a client or gateway sent (its import key empty), synced
  // as a finished call is. Throws StoreError.
  void PutMessage(const StoredMessage& message);
  // The newest `limit` messages by their time, oldest of them first.
  void ForNewestMessages(int64_t limit, const std::function<void(const StoredMessage&)>& visit);

 private:
  CallStore(sqlite3* db, std::string name, std::optional<FileLock> lock);
  void Migrate();
  void CloseUnfinished();
  sqlite3_stmt* Prepare(const char* sql);
  void Visit(sqlite3_stmt* s, const std::function<void(const StoredCall&)>& visit);
  // Throws StoreError: the file, what was being done (if anything) and
  // SQLite's reason.
  [[noreturn]] void Fail(const std::string& doing);
  void Exec(const char* sql);
  int ImportOne(const StoredCall& call, sqlite3_stmt* find, sqlite3_stmt* insert);

  sqlite3* db_;
  std::string name_;  // the file, as messages name it
  std::optional<FileLock> lock_;
  sqlite3_stmt* put_ = nullptr;
  int64_t closedAtOpen_ = 0;
};

// "YYYY-MM-DD HH:MM:SS", as the history stores times.
std::string ToText(const lineserver::LocalTime& t);
// The other way; none when `text` is not such a time.
std::optional<lineserver::LocalTime> ParseTime(const std::string& text);

}  // namespace telo::history
