#include "history/call_store.h"
#include "history/call_rows.h"
#include "history/call_store_schema.h"
#include "history/call_store_values.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <iterator>

namespace telo::history {
namespace {

using namespace rows;

constexpr const char* kValues =
    "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20,"
    " COALESCE(?21, datetime('now', 'localtime'))";
constexpr const char* kUpdate =
    " ON CONFLICT(id) DO UPDATE SET direction = excluded.direction, number = excluded.number,"
    " name = excluded.name, line = excluded.line, label = excluded.label, serial = excluded.serial,"
    " device_line = excluded.device_line, tones = excluded.tones, rings = excluded.rings,"
    " first_sign = excluded.first_sign, answer = excluded.answer, ended = excluded.ended,"
    " answer_after_ms = excluded.answer_after_ms, duration_ms = excluded.duration_ms,"
    " talk_seconds = excluded.talk_seconds, ending = excluded.ending, waiting = excluded.waiting,"
    " blacklisted = excluded.blacklisted, source = excluded.source, updated = excluded.updated";

std::optional<int64_t> MsBetween(TimeStamp from, TimeStamp to) {
  if (from == kNeverStamped || to == kNeverStamped) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

std::string ToText(const lineserver::LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::optional<lineserver::LocalTime> ParseTime(const std::string& text) {
  lineserver::LocalTime t;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second,
                  &tail) != 6)
    return std::nullopt;
  return t;
}

int CallStore::CurrentVersion() { return kSchemaVersion; }

std::unique_ptr<CallStore> CallStore::Open(const std::filesystem::path& path, Options options) {
  const std::string name = PathText(path);
  std::optional<FileLock> lock;
  if (!options.readOnly) {
    const std::string lockPath = name + ".lock";
    try {
      lock = FileLock::TryTake(std::filesystem::u8path(lockPath));
    } catch (const std::exception& e) {
      throw StoreError(name + ": " + e.what());
    }
    if (!lock) throw StoreError(name + ": in use by another line server (" + lockPath + " is locked)");
  }
  sqlite3* db = nullptr;
  const int flags = options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    const std::string why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw StoreError(name + ": " + why);
  }
  std::unique_ptr<CallStore> store(new CallStore(db, name, std::move(lock)));
  // SQLite opens a file it may not write for reading, silently.
  if (!options.readOnly && sqlite3_db_readonly(db, "main") == 1) throw StoreError(name + ": the file is read-only");
  sqlite3_extended_result_codes(db, 1);
  // A reader (export) holds the file only for moments.
  sqlite3_busy_timeout(db, 2000);
  if (!options.readOnly) {
    {
      Statement wal{store->Prepare("PRAGMA journal_mode=WAL")};
      if (sqlite3_step(wal.s) != SQLITE_ROW) store->Fail("");
      if (Text(wal.s, 0) != "wal") throw StoreError(name + ": cannot use a WAL journal (" + Text(wal.s, 0) + ")");
    }
    store->Exec("PRAGMA synchronous=NORMAL");
    // The program's own number: PRAGMA takes no parameters.
    if (options.maxPages > 0) store->Exec(("PRAGMA max_page_count=" + std::to_string(options.maxPages)).c_str());
  }
  if (options.check) {
    Statement check{store->Prepare("PRAGMA quick_check")};
    if (sqlite3_step(check.s) != SQLITE_ROW) store->Fail("cannot check it");
    if (const std::string result = Text(check.s, 0); result != "ok")
      throw StoreError(name + ": the file is damaged (" + result + ")");
  }
  const int version = store->Version();
  if (version > kSchemaVersion)
    throw StoreError(name + ": written by a newer line server (schema version " + std::to_string(version) +
                     "; this one knows up to " + std::to_string(kSchemaVersion) + ")");
  if (options.readOnly) return store;
  store->Migrate();
  store->CloseUnfinished();
  store->put_ = store->Prepare(
      (std::string("INSERT INTO calls (") + kColumns + ", updated) VALUES (" + kValues + ")" + kUpdate).c_str());
  return store;
}

CallStore::CallStore(sqlite3* db, std::string name, std::optional<FileLock> lock)
    : db_(db), name_(std::move(name)), lock_(std::move(lock)) {}

CallStore::~CallStore() {
  sqlite3_finalize(put_);
  sqlite3_close_v2(db_);
}

void CallStore::Fail(const std::string& doing) {
  throw StoreError(name_ + ": " + (doing.empty() ? "" : doing + ": ") + sqlite3_errmsg(db_));
}

sqlite3_stmt* CallStore::Prepare(const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) Fail("");
  return s;
}

void CallStore::Exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail("");
}

int CallStore::Version() {
  Statement s{Prepare("PRAGMA user_version")};
  if (sqlite3_step(s.s) != SQLITE_ROW) Fail("cannot read its schema version");
  return sqlite3_column_int(s.s, 0);
}

void CallStore::Migrate() {
  for (int version = Version(); version < kSchemaVersion; ++version) {
    // Each step and its version number commit together. The number is the
    // program's own constant: PRAGMA takes no parameters.
    const std::string step = std::string("BEGIN IMMEDIATE;") + kSchemaSteps[version] +
                             "PRAGMA user_version=" + std::to_string(version + 1) + ";COMMIT;";
    if (sqlite3_exec(db_, step.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      const std::string why = sqlite3_errmsg(db_);
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw StoreError(name_ + ": cannot bring its schema to version " + std::to_string(version + 1) + ": " + why);
    }
  }
}

void CallStore::CloseUnfinished() {
  // A call that was in progress when the server stopped without ending it
  // (a crash, a power cut) ended at the latest where it was last written.
  Statement s{Prepare("UPDATE calls SET ending = ?1, ended = COALESCE(updated, first_sign) WHERE ending = ?2")};
  BindText(s.s, 1, calls::ToString(CallEnd::kCut));
  BindText(s.s, 2, calls::ToString(CallEnd::kInProgress));
  if (sqlite3_step(s.s) != SQLITE_DONE) Fail("cannot close the calls left unfinished");
  closedAtOpen_ = sqlite3_changes(db_);
}

namespace {

// The values of kColumns and the write's time, ?1 to ?21.
void BindCall(sqlite3_stmt* s, const StoredCall& stored) {
  const CallRecord& c = stored.call;
  BindText(s, 1, c.id);
  BindText(s, 2, c.outgoing() ? "out" : "in");
  BindText(s, 3, c.number);
  BindText(s, 4, stored.name);
  sqlite3_bind_int(s, 5, c.line);
  BindText(s, 6, c.label);
  BindText(s, 7, c.serial);
  sqlite3_bind_int(s, 8, c.deviceLine);
  BindText(s, 9, c.tones);
  sqlite3_bind_int(s, 10, c.rings);
  BindText(s, 11, ToText(c.firstSign));
  const bool answered = c.answerAt != kNeverStamped || stored.answered;
  const bool ended = HasEnd(c.ending);
  if (answered)
    BindText(s, 12, ToText(c.answer));
  else
    sqlite3_bind_null(s, 12);
  if (ended)
    BindText(s, 13, ToText(c.end));
  else
    sqlite3_bind_null(s, 13);
  const auto answerAfter = MsBetween(c.firstSignAt, c.answerAt);
  const auto duration = MsBetween(c.firstSignAt, c.endAt);
  BindOptional(s, 14, answerAfter ? answerAfter : stored.answerAfterMs);
  BindOptional(s, 15, duration ? duration : stored.durationMs);
  sqlite3_bind_int(s, 16, c.talkSeconds);
  BindText(s, 17, calls::ToString(c.ending));
  sqlite3_bind_int(s, 18, c.waiting ? 1 : 0);
  sqlite3_bind_int(s, 19, stored.blacklisted ? 1 : 0);
  BindText(s, 20, stored.source);
  if (stored.written)
    BindText(s, 21, ToText(*stored.written));
  else
    sqlite3_bind_null(s, 21);
}

}  // namespace

void CallStore::Put(const StoredCall& stored, bool durable) {
  const CallRecord& c = stored.call;
  sqlite3_stmt* s = put_;
  BindCall(s, stored);
  // In WAL mode a FULL commit syncs the journal, and with it every commit
  // before; the others are safe from a crash of the process alone.
  if (durable) Exec("PRAGMA synchronous=FULL");
  const int result = sqlite3_step(s);
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  if (durable) Exec("PRAGMA synchronous=NORMAL");
  if (result != SQLITE_DONE) Fail("cannot store call " + c.id);
}

int64_t CallStore::Apply(const Retention& keep, const lineserver::LocalTime& now) {
  int64_t deleted = 0;
  if (keep.days > 0) {
    Statement s{Prepare("DELETE FROM calls WHERE ending <> ?1 AND first_sign < datetime(?2, ?3)")};
    BindText(s.s, 1, calls::ToString(CallEnd::kInProgress));
    BindText(s.s, 2, ToText(now));
    BindText(s.s, 3, "-" + std::to_string(keep.days) + " days");
    if (sqlite3_step(s.s) != SQLITE_DONE) Fail("cannot delete the calls older than the days kept");
    deleted += sqlite3_changes(db_);
    // The messages of those days go with them.
    Statement m{Prepare("DELETE FROM messages WHERE at < datetime(?1, ?2)")};
    BindText(m.s, 1, ToText(now));
    BindText(m.s, 2, "-" + std::to_string(keep.days) + " days");
    if (sqlite3_step(m.s) != SQLITE_DONE) Fail("cannot delete the messages older than the days kept");
  }
  if (keep.calls > 0) {
    Statement s{
        Prepare("DELETE FROM calls WHERE ending <> ?1 AND id NOT IN"
                " (SELECT id FROM calls ORDER BY first_sign DESC, rowid DESC LIMIT ?2)")};
    BindText(s.s, 1, calls::ToString(CallEnd::kInProgress));
    sqlite3_bind_int64(s.s, 2, keep.calls);
    if (sqlite3_step(s.s) != SQLITE_DONE) Fail("cannot delete the calls beyond the number kept");
    deleted += sqlite3_changes(db_);
  }
  return deleted;
}

void CallStore::ForEach(const std::string& from, const std::string& to,
                        const std::function<void(const StoredCall&)>& visit) {
  CallFilter filter;
  filter.from = from;
  filter.to = to;
  ForEachMatching(filter, visit);
}

void CallStore::ForNewest(int64_t limit, const std::function<void(const StoredCall&)>& visit) {
  Statement s{Prepare((std::string("SELECT * FROM (SELECT ") + kColumns +
                       ", rowid AS r FROM calls ORDER BY first_sign DESC, rowid DESC LIMIT ?1)"
                       " ORDER BY first_sign, r")
                          .c_str())};
  sqlite3_bind_int64(s.s, 1, limit);
  Visit(s.s, visit);
}

void CallStore::Visit(sqlite3_stmt* s, const std::function<void(const StoredCall&)>& visit) {
  int result;
  while ((result = sqlite3_step(s)) == SQLITE_ROW) visit(Row(s));
  if (result != SQLITE_DONE) Fail("cannot read the calls");
}

std::optional<StoredCall> CallStore::Find(const std::string& id) {
  Statement s{Prepare((std::string("SELECT ") + kColumns + " FROM calls WHERE id = ?1").c_str())};
  BindText(s.s, 1, id);
  const int result = sqlite3_step(s.s);
  if (result == SQLITE_ROW) return Row(s.s);
  if (result != SQLITE_DONE) Fail("cannot read call " + id);
  return std::nullopt;
}

int64_t CallStore::Count() {
  Statement s{Prepare("SELECT count(*) FROM calls")};
  if (sqlite3_step(s.s) != SQLITE_ROW) Fail("cannot count the calls");
  return sqlite3_column_int64(s.s, 0);
}

int64_t CallStore::DataVersion() {
  Statement s{Prepare("PRAGMA data_version")};
  if (sqlite3_step(s.s) != SQLITE_ROW) Fail("cannot read its data version");
  return sqlite3_column_int64(s.s, 0);
}

int CallStore::ImportOne(const StoredCall& stored, sqlite3_stmt* find, sqlite3_stmt* insert) {
  BindText(find, 1, stored.importKey);
  const int found = sqlite3_step(find);
  const std::string ending = found == SQLITE_ROW ? Text(find, 0) : "";
  sqlite3_reset(find);
  if (found != SQLITE_ROW && found != SQLITE_DONE) Fail("cannot look for imported call " + stored.importKey);
  // 0: there already; 1: added; 2: completed.
  int outcome = 1;
  if (found == SQLITE_ROW) {
    if (ending != calls::ToString(CallEnd::kUnknown) || !HasEnd(stored.call.ending)) return 0;
    outcome = 2;
  }
  BindCall(insert, stored);
  BindText(insert, 22, stored.importKey);
  BindText(insert, 23, stored.logType);
  const int result = sqlite3_step(insert);
  sqlite3_reset(insert);
  sqlite3_clear_bindings(insert);
  if (result != SQLITE_DONE) Fail("cannot store imported call " + stored.importKey);
  return outcome;
}

ImportCounts CallStore::Import(const std::vector<StoredCall>& calls, const std::vector<StoredMessage>& messages) {
  ImportCounts counts;
  Statement find{Prepare("SELECT ending FROM calls WHERE import_key = ?1")};
  Statement insert{Prepare((std::string("INSERT INTO calls (") + kColumns +
                            ", updated, import_key, log_type) VALUES (" + kValues + ", ?22, ?23)" + kUpdate)
                               .c_str())};
  Statement message{
      Prepare("INSERT INTO messages (type, text, at, line, number, name, mtype, import_key)"
              " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(import_key) DO NOTHING")};
  // The commit is synced, and with it the whole import.
  Exec("PRAGMA synchronous=FULL");
  Exec("BEGIN IMMEDIATE");
  try {
    for (const StoredCall& call : calls) {
      const int outcome = ImportOne(call, find.s, insert.s);
      (outcome == 0 ? counts.present : outcome == 1 ? counts.added : counts.completed) += 1;
    }
    for (const StoredMessage& m : messages) {
      const std::string fields[] = {m.type,           m.message.text, ToText(m.message.at), m.message.line,
                                    m.message.number, m.message.name, m.message.mtype,      m.importKey};
      for (int i = 0; i < 8; ++i) BindText(message.s, i + 1, fields[i]);
      if (m.importKey.empty()) sqlite3_bind_null(message.s, 8);
      const int result = sqlite3_step(message.s);
      sqlite3_reset(message.s);
      if (result != SQLITE_DONE) Fail("cannot store imported message " + m.importKey);
      (sqlite3_changes(db_) == 1 ? counts.added : counts.present) += 1;
    }
    Exec("COMMIT");
    Exec("PRAGMA synchronous=NORMAL");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    throw;
  }
  return counts;
}

}  // namespace telo::history
