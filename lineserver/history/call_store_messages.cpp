#include "history/call_store.h"
#include "history/call_store_values.h"

namespace telo::history {

void CallStore::PutMessage(const StoredMessage& m) {
  Statement s{
      Prepare("INSERT INTO messages (type, text, at, line, number, name, mtype) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")};
  const std::string fields[] = {m.type,           m.message.text, ToText(m.message.at), m.message.line,
                                m.message.number, m.message.name, m.message.mtype};
  for (int i = 0; i < 7; ++i) BindText(s.s, i + 1, fields[i]);
  // A message is what someone wrote for everyone: as durable as a call.
  Exec("PRAGMA synchronous=FULL");
  const int result = sqlite3_step(s.s);
  Exec("PRAGMA synchronous=NORMAL");
  if (result != SQLITE_DONE) Fail("cannot store a message");
}

void CallStore::ForNewestMessages(int64_t limit, const std::function<void(const StoredMessage&)>& visit) {
  Statement s{
      Prepare("SELECT * FROM (SELECT type, text, at, line, number, name, mtype, id FROM messages"
              " ORDER BY at DESC, id DESC LIMIT ?1) ORDER BY at, id")};
  sqlite3_bind_int64(s.s, 1, limit);
  int result;
  while ((result = sqlite3_step(s.s)) == SQLITE_ROW) {
    StoredMessage m;
    m.type = Text(s.s, 0);
    m.message.text = Text(s.s, 1);
    if (const auto at = ParseTime(Text(s.s, 2))) m.message.at = *at;
    m.message.line = Text(s.s, 3);
    m.message.number = Text(s.s, 4);
    m.message.name = Text(s.s, 5);
    m.message.mtype = Text(s.s, 6);
    visit(m);
  }
  if (result != SQLITE_DONE) Fail("cannot read the messages");
}

}  // namespace telo::history
