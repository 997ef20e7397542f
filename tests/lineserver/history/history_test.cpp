// The call history against real SQLite files: the calls of the call model
// as rows, the order against the NCID lines, a crash's unfinished calls,
// the schema's versions, the files that cannot be used, retention and the
// CSV export.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "calls/call_model.h"
#include "core/port_events.h"
#include "core/startup.h"
#include "fake_ports.h"
#include "history/call_store.h"
#include "history/csv_export.h"
#include "history/history_recorder.h"
#include "history_test_support.h"
#include "two_devices.h"

namespace telo::history {
namespace {

using calls::CallEvent;
using calls::CallRecord;
using lineserver::LocalTime;
using test::Query;
using test::TempDir;

constexpr const char* kRowColumns =
    "SELECT direction, number, line, label, serial, device_line, tones, rings, first_sign, answer, ended,"
    " answer_after_ms, duration_ms, talk_seconds, ending, waiting, blacklisted, source FROM calls"
    " ORDER BY first_sign, rowid";

// The two devices' calls in a history.
class Rig : public telo::testing::TwoDevices {
 public:
  explicit Rig(const std::filesystem::path& file, HistoryRecorder::Defer defer = {}) {
    model = std::make_unique<calls::CallModel>(
        m, lineserver::LineLabeler{}, [this] { return WallNow(); },
        [this] { return "call-" + std::to_string(++ids_); });
    m.EventSink = model.get();
    store = CallStore::Open(file);
    recorder = std::make_unique<HistoryRecorder>(
        *model, *store, [this] { return WallNow(); }, [this](const std::string& e) { failures.push_back(e); },
        std::move(defer));
  }
  ~Rig() { m.EventSink = nullptr; }

  void Wait(double seconds) { TwoDevices::Wait(*model, seconds); }

 private:
  int ids_ = 0;

 public:
  std::unique_ptr<calls::CallModel> model;
  std::unique_ptr<CallStore> store;
  std::unique_ptr<HistoryRecorder> recorder;
  std::vector<std::string> failures;
};

struct Step {
  double later;
  int32_t position;  // 0: wait `later` seconds; negative: that port is lost
  std::string frames;
};

void Play(Rig& rig, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    if (s.position == 0) {
      rig.Wait(s.later);
    } else if (s.position < 0) {
      rig.clock.Advance(s.later);
      PortFailed(rig.m, -s.position);
    } else {
      rig.Frames(s.later, s.position, s.frames);
    }
  }
}

TEST(History, EachKindOfCallBecomesItsRow) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"answered, with touch tones",
       {{0, 1, "SS21555X"}, {1, 1, "SS221X"}, {4, 1, "SS222X"}, {2, 1, "SS241X"}, {1, 1, "SS2512X"}, {49, 1, "SS240X"}},
       {"in|555|2|02|A100|2|12|2|2026-03-07 09:05:00|2026-03-07 09:05:07|2026-03-07 09:05:57|7000|57000|50|answered|0|"
        "0|device"}},
      {"missed, no caller ID",
       {{0, 1, "SS421X"}, {4, 1, "SS422X"}, {6, 1, "SS43X"}},
       {"in||4|04|A100|4||2|2026-03-07 09:05:00|-|2026-03-07 09:05:10|-|10000|0|missed|0|0|device"}},
      {"outgoing on the second device",
       {{0, 2, "SS141X"}, {1, 2, "SS158XSS150X"}, {6.6, 0, ""}, {5.4, 2, "SS159XSS15#X"}, {30, 2, "SS140X"}},
       {"out|80|5|05|B200|1|9#|0|2026-03-07 09:05:00|2026-03-07 09:05:07|2026-03-07 09:05:43|7500|43000|36|outgoing|0|"
        "0|device"}},
      {"a caller ID while in a call: a row of its own",
       {{0, 1, "SS11555X"}, {1, 1, "SS121X"}, {1, 1, "SS141X"}, {5, 1, "SS11666X"}, {10, 1, "SS140X"}},
       {"in|555|1|01|A100|1||1|2026-03-07 09:05:00|2026-03-07 09:05:02|2026-03-07 09:05:17|2000|17000|15|answered|0|0|"
        "device",
        "in|666|1|01|A100|1||0|2026-03-07 09:05:07|-|2026-03-07 09:05:07|-|0|0|waiting|1|0|device"}},
      {"its device lost during the call",
       {{0, 2, "SS121X"}, {2, 2, "SS141X"}, {10, -2, ""}},
       {"in||5|05|B200|1||1|2026-03-07 09:05:00|2026-03-07 09:05:02|2026-03-07 09:05:12|2000|12000|10|cut|0|0|"
        "device"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      Rig rig(dir / "calls.db");
      ASSERT_TRUE(rig.started);
      Play(rig, c.steps);
      EXPECT_TRUE(rig.failures.empty()) << rig.failures.front();
    }
    EXPECT_EQ(Query(dir / "calls.db", kRowColumns), c.rows);
  }
}

// A call is in the file from its start, and whole and finished when the
// consumers after the history hear that it ended (the NCID lines' END).
TEST(History, ACallIsStoredAtItsStartAndCompleteBeforeTheConsumersAfter) {
  TempDir dir;
  Rig rig(dir / "calls.db");
  ASSERT_TRUE(rig.started);
  struct After final : calls::CallConsumer {
    std::filesystem::path file;
    std::vector<std::string> seen;
    void OnCallEvent(const CallRecord& call, CallEvent event) override {
      if (event != CallEvent::kStarted && event != CallEvent::kEnded) return;
      for (const std::string& row :
           Query(file, "SELECT ending, ended, talk_seconds FROM calls WHERE id = '" + call.id + "'"))
        seen.push_back(std::string(calls::ToString(event)) + ": " + row);
    }
  } after;
  after.file = dir / "calls.db";
  rig.model->Subscribe(after);
  Play(rig, {{0, 1, "SS11555X"}, {1, 1, "SS121X"}, {2, 1, "SS141X"}, {30, 1, "SS140X"}});
  rig.model->Unsubscribe(after);
  EXPECT_EQ(after.seen,
            (std::vector<std::string>{"started: in progress|-|0", "ended: answered|2026-03-07 09:05:33|30"}));
}

// Deferred, the writes of a call in progress come after the consumers that
// follow the history (the CID line need not wait for the file), and an end
// is written at once: what was still waiting for that call never overwrites
// it.
TEST(History, DeferredWritesFollowTheEventAndNeverOverwriteAnEnd) {
  TempDir dir;
  std::vector<std::function<void()>> deferred;
  Rig rig(dir / "calls.db", [&](std::function<void()> task) { deferred.push_back(std::move(task)); });
  ASSERT_TRUE(rig.started);
  const auto rows = [&] { return Query(dir / "calls.db", "SELECT number, ending FROM calls ORDER BY first_sign"); };
  const auto runDeferred = [&] {
    for (std::vector<std::function<void()>> tasks; !deferred.empty();) {
      tasks.swap(deferred);
      for (auto& task : tasks) task();
    }
  };

  Play(rig, {{0, 1, "SS11555X"}, {1, 1, "SS121X"}});
  EXPECT_TRUE(rows().empty());
  runDeferred();
  EXPECT_EQ(rows(), (std::vector<std::string>{"555|in progress"}));

  // A whole second call and the first's end before the loop comes round.
  Play(rig, {{2, 1, "SS141X"}, {30, 1, "SS140X"}, {5, 1, "SS21777X"}, {1, 1, "SS221X"}, {8, 1, "SS23X"}});
  EXPECT_EQ(rows(), (std::vector<std::string>{"555|answered", "777|missed"}));
  runDeferred();
  EXPECT_EQ(rows(), (std::vector<std::string>{"555|answered", "777|missed"}));

  // What still waits when the history closes is written.
  Play(rig, {{5, 1, "SS11999X"}});
  rig.recorder.reset();
  EXPECT_EQ(rows(), (std::vector<std::string>{"555|answered", "777|missed", "999|in progress"}));
}

// The server dies during a call: the next start finds it unfinished and
// closes it as cut, at the moment it was last written.
TEST(History, ARestartClosesTheCallACrashLeftAsCut) {
  TempDir dir;
  {
    Rig rig(dir / "calls.db");
    ASSERT_TRUE(rig.started);
    Play(rig, {{0, 1, "SS11555X"}, {1, 1, "SS121X"}, {1, 1, "SS141X"}});
    Play(rig, {{0, 2, "SS121X"}, {1, 2, "SS13X"}});  // a finished call stays as it was
    rig.recorder.reset();                            // the server is gone before the call ends
  }
  ASSERT_EQ(Query(dir / "calls.db", "SELECT ending FROM calls ORDER BY rowid"),
            (std::vector<std::string>{"in progress", "missed"}));
  EXPECT_EQ(CallStore::Open(dir / "calls.db")->ClosedAtOpen(), 1);
  EXPECT_EQ(Query(dir / "calls.db", "SELECT id, ending, ended FROM calls ORDER BY rowid"),
            (std::vector<std::string>{"call-1|cut|2026-03-07 09:05:02", "call-2|missed|2026-03-07 09:05:03"}));
  EXPECT_EQ(CallStore::Open(dir / "calls.db")->ClosedAtOpen(), 0);
}

// The schema as its first version wrote it, kept here as such a file holds
// it.
constexpr const char* kVersion1 =
    "CREATE TABLE calls (id TEXT PRIMARY KEY, direction TEXT NOT NULL, number TEXT NOT NULL, name TEXT NOT NULL "
    "DEFAULT '', line INTEGER NOT NULL, label TEXT NOT NULL, serial TEXT NOT NULL, device_line INTEGER NOT NULL, "
    "tones TEXT NOT NULL, rings INTEGER NOT NULL, first_sign TEXT NOT NULL, answer TEXT, ended TEXT, answer_after_ms "
    "INTEGER, duration_ms INTEGER, talk_seconds INTEGER NOT NULL, ending TEXT NOT NULL, waiting INTEGER NOT NULL);"
    "CREATE INDEX calls_by_time ON calls(first_sign);"
    "INSERT INTO calls VALUES ('old-1', 'in', '555', '', 1, '01', 'A100', 1, '', 2, '2025-01-02 03:04:05', NULL, "
    "'2025-01-02 03:04:15', NULL, 10000, 0, 'missed', 0);"
    "PRAGMA user_version = 1;";

TEST(History, TheSchemaMovesForwardAndANewerFileIsRefused) {
  TempDir dir;
  const auto file = dir / "calls.db";
  CallStore::Open(file);  // version 0: a new file
  EXPECT_EQ(Query(file, "PRAGMA user_version"), std::vector<std::string>{std::to_string(CallStore::CurrentVersion())});
  EXPECT_EQ(CallStore::CurrentVersion(), 4);

  const auto old = dir / "old.db";
  test::Exec(old, kVersion1);
  {
    const auto store = CallStore::Open(old);
    EXPECT_EQ(store->Version(), 4);
    const auto call = store->Find("old-1");
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->call.number, "555");
    EXPECT_EQ(call->source, "device");
    EXPECT_FALSE(call->blacklisted);
  }
  EXPECT_EQ(Query(old, "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
            (std::vector<std::string>{"calls_by_import_key", "calls_by_line", "calls_by_time_and_text",
                                      "messages_by_time", "sqlite_autoindex_calls_1", "sqlite_autoindex_messages_1"}));
  // A file from before searches is searched as a new one.
  EXPECT_EQ(Query(old, "SELECT count(*) FROM calls WHERE search_text LIKE '555' || char(31) || '%'"),
            std::vector<std::string>{"1"});
  // The calls of a file from before imports are the kit's own.
  EXPECT_EQ(Query(old, "SELECT import_key, log_type FROM calls"), std::vector<std::string>{"-|"});

  test::Exec(old, "PRAGMA user_version = 7");
  try {
    CallStore::Open(old);
    FAIL() << "a file of version 7 was opened";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("newer line server (schema version 7; this one knows up to 4)"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(Query(old, "SELECT count(*) FROM calls"), std::vector<std::string>{"1"});
}

// Runs `open` as a user that is not root (the system's nobody) when this
// test runs as root, whom no permission stops; the message it threw.
std::string OpenAsAUser(const std::function<void()>& open) {
  auto message = [&] {
    try {
      open();
      return std::string("opened");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  if (geteuid() != 0) return message();
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string text = setgid(65534) == 0 && setuid(65534) == 0 ? message() : "cannot become nobody";
    if (write(out[1], text.data(), text.size()) < 0) _exit(2);
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  waitpid(child, nullptr, 0);
  return text;
}

TEST(History, AFileThatCannotBeUsedIsAClearError) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    std::function<void(const TempDir&)> open;
    const char* reason;
  };
  const auto plainOpen = [](const TempDir& d) { CallStore::Open(d / "calls.db"); };
  std::unique_ptr<CallStore> holder;
  const Case cases[] = {
      {"not a database", [](const TempDir& d) { std::ofstream(d / "calls.db") << std::string(8192, 'x'); }, plainOpen,
       "file is not a database"},
      {"a damaged page",
       [](const TempDir& d) {
         {
           auto store = CallStore::Open(d / "calls.db");
           StoredCall s;
           for (int i = 0; i < 300; ++i) {
             s.call.id = "c" + std::to_string(i);
             s.call.tones = std::string(200, '1');
             store->Put(s, true);
           }
         }
         std::fstream f(d / "calls.db", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4096);  // the pages after the schema's
         f << std::string(4096 * 3, '\xA5');
       },
       plainOpen, "damaged"},
      {"in use by a second store", [&holder](const TempDir& d) { holder = CallStore::Open(d / "calls.db"); }, plainOpen,
       "in use by another line server ("},
      {"a read-only file",
       [](const TempDir& d) {
         CallStore::Open(d / "calls.db");
         fs::permissions(d.path(), fs::perms::all);
         fs::permissions(d / "calls.db", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         fs::permissions(d / "calls.db.lock", fs::perms::all);
       },
       [](const TempDir& d) {
         std::string m = OpenAsAUser([&] { CallStore::Open(d / "calls.db"); });
         throw StoreError(m);
       },
       "read-only"},
      {"a read-only folder",
       [](const TempDir& d) {
         fs::permissions(
             d.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
       },
       [](const TempDir& d) {
         std::string m = OpenAsAUser([&] { CallStore::Open(d / "calls.db"); });
         throw StoreError(m);
       },
       "Permission denied"},
      {"a full disk", [](const TempDir&) {}, [](const TempDir& d) { CallStore::Open(d / "calls.db", {.maxPages = 1}); },
       "database or disk is full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    try {
      c.open(dir);
      ADD_FAILURE() << "opened";
    } catch (const StoreError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find((dir / "calls.db").string()), std::string::npos) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
    holder.reset();
  }
}

// A write that fails is reported and changes nothing for the consumers
// after the history: they hear every call.
TEST(History, AWriteThatFailsIsReportedAndTheCallsGoOn) {
  TempDir dir;
  Rig rig(dir / "full.db");
  ASSERT_TRUE(rig.started);
  rig.recorder.reset();
  rig.store.reset();
  rig.store = CallStore::Open(dir / "full.db", {.maxPages = 6});
  rig.recorder = std::make_unique<HistoryRecorder>(
      *rig.model, *rig.store, [] { return LocalTime{}; }, [&](const std::string& e) { rig.failures.push_back(e); });
  struct Counter final : calls::CallConsumer {
    int ended = 0;
    void OnCallEvent(const CallRecord&, CallEvent event) override { ended += event == CallEvent::kEnded; }
  } after;
  rig.model->Subscribe(after);
  for (int i = 0; i < 60; ++i)
    Play(rig, {{1, 1, "SS11" + std::to_string(1000000 + i) + "X"},
               {1, 1, "SS121X"},
               {1, 1, "SS141X"},
               {1, 1, "SS15" + std::string(40, '1') + "X"},
               {1, 1, "SS140X"}});
  rig.model->Unsubscribe(after);
  EXPECT_EQ(after.ended, 60);
  ASSERT_FALSE(rig.failures.empty());
  EXPECT_NE(rig.failures.front().find("database or disk is full"), std::string::npos) << rig.failures.front();
  EXPECT_LT(rig.store->Count(), 60);
}

StoredCall Finished(const std::string& id, LocalTime start, const std::string& ending = "missed") {
  StoredCall s;
  s.call.id = id;
  s.call.firstSign = start;
  s.call.end = start;
  s.call.ending = ending == "missed" ? calls::CallEnd::kMissed : calls::CallEnd::kInProgress;
  return s;
}

TEST(History, RetentionKeepsTheDaysAndTheCallsAskedForAndNoCallInProgress) {
  struct Case {
    Retention keep;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {{0, 0}, {"a", "b", "c", "d", "live"}}, {{30, 0}, {"c", "d", "live"}},  // "b" began 30 days and a second ago
      {{0, 3}, {"b", "c", "d", "live"}},      {{30, 1}, {"d", "live"}},      {{1, 0}, {"d", "live"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.keep.days) + " days, " + std::to_string(c.keep.calls) + " calls");
    TempDir dir;
    const auto store = CallStore::Open(dir / "calls.db");
    store->Put(Finished("live", {2025, 1, 1, 0, 0, 0}, "in progress"), false);
    store->Put(Finished("a", {2025, 12, 1, 8, 0, 0}), false);
    store->Put(Finished("b", {2026, 2, 5, 11, 59, 59}), false);
    store->Put(Finished("c", {2026, 2, 5, 12, 0, 0}), false);
    store->Put(Finished("d", {2026, 3, 7, 11, 0, 0}), false);
    store->Apply(c.keep, {2026, 3, 7, 12, 0, 0});
    std::vector<std::string> left;
    store->ForEach("", "", [&](const StoredCall& s) { left.push_back(s.call.id); });
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
  }
}

// Clients' messages are kept as long as the days of calls are, whatever
// the number of calls kept; each comes back as it was stored, oldest first.
TEST(History, MessagesAreKeptForTheDaysAskedFor) {
  for (const auto& [keep, left] : std::vector<std::pair<Retention, std::vector<std::string>>>{
           {{0, 0}, {"old", "new"}}, {{0, 1}, {"old", "new"}}, {{30, 0}, {"new"}}}) {
    SCOPED_TRACE(std::to_string(keep.days) + " days, " + std::to_string(keep.calls) + " calls");
    TempDir dir;
    const auto store = CallStore::Open(dir / "calls.db");
    StoredMessage m;
    m.message = {"old", {2026, 2, 5, 11, 59, 59}, "VOIP", "555", "Ann", "IN"};
    store->PutMessage(m);
    m.type = "NOT";
    m.message.text = "new";
    m.message.at = {2026, 2, 5, 12, 0, 0};
    store->PutMessage(m);
    store->Apply(keep, {2026, 3, 7, 12, 0, 0});
    std::vector<std::string> texts;
    store->ForNewestMessages(10, [&](const StoredMessage& s) {
      texts.push_back(s.message.text);
      EXPECT_EQ(s.type, s.message.text == "old" ? "MSG" : "NOT");
      EXPECT_EQ((std::vector<std::string>{s.message.line, s.message.number, s.message.name, s.message.mtype}),
                (std::vector<std::string>{"VOIP", "555", "Ann", "IN"}));
    });
    EXPECT_EQ(texts, left);
  }
}

// The call log at connect asks for the newest calls: by their first sign,
// whatever order they were stored in, given oldest first.
TEST(History, TheNewestCallsComeOldestFirst) {
  TempDir dir;
  const auto store = CallStore::Open(dir / "calls.db");
  store->Put(Finished("c", {2026, 3, 7, 9, 0, 0}), false);
  store->Put(Finished("a", {2026, 3, 5, 9, 0, 0}), false);
  store->Put(Finished("d", {2026, 3, 8, 9, 0, 0}), false);
  store->Put(Finished("b", {2026, 3, 6, 9, 0, 0}), false);
  for (const auto& [limit, want] : std::vector<std::pair<int64_t, std::vector<std::string>>>{
           {2, {"c", "d"}}, {3, {"b", "c", "d"}}, {10, {"a", "b", "c", "d"}}, {0, {}}}) {
    std::vector<std::string> got;
    store->ForNewest(limit, [&](const StoredCall& s) { got.push_back(s.call.id); });
    EXPECT_EQ(got, want) << limit;
  }
}

// Texts that look like SQL, CSV or markup are stored and written back as
// they came, byte for byte.
TEST(History, TextsAreStoredVerbatimAndExportedAsRfc4180) {
  TempDir dir;
  const auto store = CallStore::Open(dir / "calls.db");
  StoredCall s = Finished("x1", {2026, 3, 7, 9, 0, 0});
  s.call.number = "'); DROP TABLE calls; --";
  s.name = "Robert\"); DELETE FROM calls WHERE ('1'='1";
  s.call.label = "Réception, ☎ \"front\"";
  s.call.tones = "1\r\n2";
  store->Put(s, true);
  StoredCall other = Finished("x2", {2026, 3, 8, 10, 0, 0});
  other.call.number = "0912345678";
  store->Put(other, true);
  const auto back = store->Find("x1");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->call.number, s.call.number);
  EXPECT_EQ(back->name, s.name);
  EXPECT_EQ(back->call.label, s.call.label);
  EXPECT_EQ(back->call.tones, s.call.tones);
  EXPECT_EQ(store->Count(), 2);

  std::ostringstream csv;
  EXPECT_EQ(WriteCsv(*store, "", "", csv), 2);
  EXPECT_EQ(csv.str(),
            "id,direction,number,name,line,label,serial,device_line,tones,rings,start,answer,end,answer_after_ms,"
            "duration_ms,talk_seconds,ending,waiting,blacklisted,source\r\n"
            "x1,in,'); DROP TABLE calls; --,\"Robert\"\"); DELETE FROM calls WHERE ('1'='1\",0,\"Réception, ☎ "
            "\"\"front\"\"\",,0,\"1\r\n2\",0,2026-03-07 09:00:00,,2026-03-07 09:00:00,,,0,missed,0,0,device\r\n"
            "x2,in,0912345678,,0,,,0,,0,2026-03-08 10:00:00,,2026-03-08 10:00:00,,,0,missed,0,0,device\r\n");

  std::ostringstream day;
  EXPECT_EQ(WriteCsv(*store, *ParseDateBound("2026-03-08", false), *ParseDateBound("2026-03-08", true), day), 1);
  EXPECT_NE(day.str().find("\r\nx2,"), std::string::npos) << day.str();
  std::ostringstream before;
  EXPECT_EQ(WriteCsv(*store, "", *ParseDateBound("2026-03-07 09:00:00", true), before), 1);
}

TEST(History, DateBoundsOfTheExport) {
  EXPECT_EQ(ParseDateBound("2026-03-07", false), "2026-03-07 00:00:00");
  EXPECT_EQ(ParseDateBound("2026-03-07", true), "2026-03-07 23:59:59");
  EXPECT_EQ(ParseDateBound("2026-03-07 12:30:00", true), "2026-03-07 12:30:00");
  for (const char* bad : {"", "yesterday", "2026-13-01", "2026-03-07x", "2026-03-07 25:00:00", "2026-03-07 1"})
    EXPECT_EQ(ParseDateBound(bad, false), std::nullopt) << bad;
}

}  // namespace
}  // namespace telo::history
