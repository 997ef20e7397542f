#include "history/call_query.h"

#include <cstdio>
#include <variant>

#include "history/call_rows.h"
#include "history/call_store.h"
#include "history/csv_export.h"

namespace telo::history {
namespace {

using namespace rows;

// A WHERE clause and its values, numbered as they are added: every value
// the caller gave is bound, never written into the SQL.
class Where {
 public:
  // `condition` holds '?' where the value goes.
  void Add(const std::string& condition, std::variant<int64_t, std::string> value) {
    values_.push_back(std::move(value));
    Append(condition, {static_cast<int>(values_.size())});
  }
  void AddPair(const std::string& condition, std::variant<int64_t, std::string> first,
               std::variant<int64_t, std::string> second) {
    values_.push_back(std::move(first));
    values_.push_back(std::move(second));
    const int n = static_cast<int>(values_.size());
    Append(condition, {n - 1, n});
  }
  void AddPlain(const std::string& condition) { Append(condition, {}); }
  std::string Sql() const { return sql_.empty() ? std::string() : " WHERE " + sql_; }
  int Next() const { return static_cast<int>(values_.size()) + 1; }
  void Bind(sqlite3_stmt* s) const {
    for (size_t i = 0; i < values_.size(); ++i) {
      const int at = static_cast<int>(i) + 1;
      if (const auto* n = std::get_if<int64_t>(&values_[i]))
        sqlite3_bind_int64(s, at, *n);
      else
        BindText(s, at, std::get<std::string>(values_[i]));
    }
  }

 private:
  void Append(const std::string& condition, std::vector<int> numbers) {
    std::string text;
    size_t next = 0;
    for (const char c : condition) {
      if (c == '?' && next < numbers.size())
        text += "?" + std::to_string(numbers[next++]);
      else
        text += c;
    }
    sql_ += (sql_.empty() ? "" : " AND ") + text;
  }
  std::string sql_;
  std::vector<std::variant<int64_t, std::string>> values_;
};

// The search as a LIKE pattern that matches it as plain text anywhere.
std::string Pattern(const std::string& search) {
  std::string pattern = "%";
  for (const char c : search) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

Where Conditions(const CallFilter& filter) {
  Where where;
  if (filter.line) where.Add("line = ?", int64_t{*filter.line});
  if (filter.direction)
    where.Add("direction = ?", std::string(*filter.direction == calls::CallDirection::kOutgoing ? "out" : "in"));
  if (filter.answered) where.AddPlain(*filter.answered ? "answer IS NOT NULL" : "answer IS NULL");
  if (!filter.from.empty()) where.Add("first_sign >= ?", filter.from);
  if (!filter.to.empty()) where.Add("first_sign <= ?", filter.to);
  if (!filter.search.empty()) where.Add("search_text LIKE ? ESCAPE '\\'", Pattern(filter.search));
  if (filter.endedOnly) where.Add("ending <> ?", std::string(calls::ToString(calls::CallEnd::kInProgress)));
  return where;
}

bool Digits(const std::string& text, size_t from, size_t count) {
  if (from + count > text.size()) return false;
  for (size_t i = from; i < from + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

std::optional<PageCursor> ParseCursor(const std::string& text) {
  // YYYYMMDDhhmmss.ROW
  constexpr size_t kStamp = 14;
  if (text.size() < kStamp + 2 || text.size() > kStamp + 1 + 18 || text[kStamp] != '.') return std::nullopt;
  if (!Digits(text, 0, kStamp) || !Digits(text, kStamp + 1, text.size() - kStamp - 1)) return std::nullopt;
  const std::string stamp = text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2) + " " +
                            text.substr(8, 2) + ":" + text.substr(10, 2) + ":" + text.substr(12, 2);
  if (!ParseDateBound(stamp, false)) return std::nullopt;
  return PageCursor{stamp, std::stoll(text.substr(kStamp + 1))};
}

std::string FormatCursor(const PageCursor& cursor) {
  std::string stamp;
  for (const char c : cursor.firstSign)
    if (c >= '0' && c <= '9') stamp += c;
  return stamp + "." + std::to_string(cursor.row);
}

CallPage CallStore::Page(const CallFilter& filter, int64_t limit, const std::optional<PageCursor>& before) {
  if (limit < 1) limit = 1;
  Where where = Conditions(filter);
  if (before) where.AddPair("(first_sign, rowid) < (?, ?)", before->firstSign, before->row);
  const int limitAt = where.Next();
  Statement s{Prepare((std::string("SELECT ") + kColumns + ", rowid FROM calls" + where.Sql() +
                       " ORDER BY first_sign DESC, rowid DESC LIMIT ?" + std::to_string(limitAt))
                          .c_str())};
  where.Bind(s.s);
  // One more than the page: whether there is a next one.
  sqlite3_bind_int64(s.s, limitAt, limit + 1);
  CallPage page;
  PageCursor last;
  int result;
  while ((result = sqlite3_step(s.s)) == SQLITE_ROW) {
    if (static_cast<int64_t>(page.calls.size()) == limit) {
      page.next = FormatCursor(last);
      break;
    }
    page.calls.push_back(Row(s.s));
    last = {Text(s.s, 10), sqlite3_column_int64(s.s, 20)};
  }
  if (result != SQLITE_ROW && result != SQLITE_DONE) Fail("cannot read the calls");
  return page;
}

void CallStore::ForEachMatching(const CallFilter& filter, const std::function<void(const StoredCall&)>& visit) {
  const Where where = Conditions(filter);
  Statement s{Prepare(
      (std::string("SELECT ") + kColumns + " FROM calls" + where.Sql() + " ORDER BY first_sign, rowid").c_str())};
  where.Bind(s.s);
  Visit(s.s, visit);
}

std::optional<StoredCall> CallStore::LastOfLine(int line) {
  CallFilter filter;
  filter.line = line;
  filter.endedOnly = true;
  CallPage page = Page(filter, 1, std::nullopt);
  if (page.calls.empty()) return std::nullopt;
  return std::move(page.calls.front());
}

}  // namespace telo::history
