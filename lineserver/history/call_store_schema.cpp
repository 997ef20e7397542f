#include "history/call_store_schema.h"

namespace telo::history {

const char* const kSchemaSteps[] = {
    // 1: the calls, as the call model records them.
    "CREATE TABLE calls ("
    " id TEXT PRIMARY KEY,"
    " direction TEXT NOT NULL,"  // in, out
    " number TEXT NOT NULL,"
    " name TEXT NOT NULL DEFAULT '',"
    " line INTEGER NOT NULL,"
    " label TEXT NOT NULL,"
    " serial TEXT NOT NULL,"
    " device_line INTEGER NOT NULL,"
    " tones TEXT NOT NULL,"
    " rings INTEGER NOT NULL,"
    " first_sign TEXT NOT NULL,"  // local time YYYY-MM-DD HH:MM:SS
    " answer TEXT,"
    " ended TEXT,"
    " answer_after_ms INTEGER,"  // from the first sign, by the monotonic clock
    " duration_ms INTEGER,"
    " talk_seconds INTEGER NOT NULL,"
    " ending TEXT NOT NULL,"  // in progress, answered, missed, outgoing, cut, waiting
    " waiting INTEGER NOT NULL);"
    "CREATE INDEX calls_by_time ON calls(first_sign);",
    // 2: room for the names' lists and for calls from gateways; the time of
    // each row's last write, which is where a crash left a call.
    "ALTER TABLE calls ADD COLUMN blacklisted INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE calls ADD COLUMN source TEXT NOT NULL DEFAULT 'device';"  // device, gateway
    "ALTER TABLE calls ADD COLUMN updated TEXT;"
    "CREATE INDEX calls_by_line ON calls(line, first_sign);",
    // 3: imports from another server's log, by the key of each call and
    // message (NULL for the kit's own calls), and the text messages.
    "ALTER TABLE calls ADD COLUMN import_key TEXT;"
    "ALTER TABLE calls ADD COLUMN log_type TEXT NOT NULL DEFAULT '';"  // CID, HUP, BLK ... of an import
    "CREATE UNIQUE INDEX calls_by_import_key ON calls(import_key);"
    "CREATE TABLE messages ("
    " id INTEGER PRIMARY KEY,"
    " type TEXT NOT NULL,"  // MSG, NOT
    " text TEXT NOT NULL,"
    " at TEXT NOT NULL,"
    " line TEXT NOT NULL,"
    " number TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " mtype TEXT NOT NULL,"
    " import_key TEXT UNIQUE);"
    "CREATE INDEX messages_by_time ON messages(at);",
    // 4: the readers' searches in numbers and names: both in one text (a
    // unit separator between them, which no stored number or name holds)
    // computed from the row, and an index of it beside the time, newest
    // first, so that a search that finds few calls reads the index alone,
    // never the rows it does not return, and tests one text a row.
    "ALTER TABLE calls ADD COLUMN search_text TEXT GENERATED ALWAYS AS (number || char(31) || name) VIRTUAL;"
    "CREATE INDEX calls_by_time_and_text ON calls(first_sign, search_text);"
    "DROP INDEX calls_by_time;",
};

const int kSchemaVersion = static_cast<int>(std::size(kSchemaSteps));

}  // namespace telo::history
