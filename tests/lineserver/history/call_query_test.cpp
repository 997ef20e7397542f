// The history's queries on a real SQLite file: each filter alone and
// together, pages that follow one another through calls with equal start
// times, and searches whose text holds SQL's wildcards and quotes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/call_store.h"
#include "history_test_support.h"

namespace telo::history {
namespace {

using calls::CallDirection;
using calls::CallEnd;
using test::TempDir;

struct Stored {
  std::string id;
  int line;
  CallDirection direction;
  bool answered;
  std::string firstSign;
  std::string number;
  std::string name;
};

StoredCall Make(const Stored& s) {
  StoredCall c;
  c.call.id = s.id;
  c.call.line = s.line;
  c.call.label = "0" + std::to_string(s.line);
  c.call.direction = s.direction;
  c.call.number = s.number;
  c.name = c.call.name = s.name;
  c.call.firstSign = *ParseTime(s.firstSign);
  c.answered = s.answered;
  c.call.answer = c.call.firstSign;
  c.call.end = c.call.firstSign;
  c.call.ending = s.direction == CallDirection::kOutgoing ? CallEnd::kOutgoing
                  : s.answered                            ? CallEnd::kAnswered
                                                          : CallEnd::kMissed;
  return c;
}

std::vector<std::string> Ids(const CallPage& page) {
  std::vector<std::string> ids;
  for (const StoredCall& c : page.calls) ids.push_back(c.call.id);
  return ids;
}

constexpr auto kIn = CallDirection::kIncoming;
constexpr auto kOut = CallDirection::kOutgoing;

// Stored in this order; "e" and "f" start in the same second, "f" stored later.
const std::vector<Stored> kCalls = {
    {"a", 1, kIn, true, "2027-01-01 09:00:00", "0911222333", "ALICE SMITH"},
    {"b", 2, kIn, false, "2027-01-01 10:00:00", "0944555666", ""},
    {"c", 1, kOut, true, "2027-01-02 08:30:00", "0911222333", "alice smith"},
    {"d", 4, kIn, false, "2027-01-02 12:00:00", "0800123456", "Toll Free"},
    {"e", 4, kIn, true, "2027-01-03 07:00:00", "0944555666", "Bob"},
    {"f", 1, kIn, false, "2027-01-03 07:00:00", "0123", "Müller"},
};

class Queries : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = CallStore::Open(dir_ / "calls.db");
    for (const Stored& s : kCalls) store_->Put(Make(s), false);
  }
  std::vector<std::string> Find(const CallFilter& filter) { return Ids(store_->Page(filter, 100, std::nullopt)); }

  TempDir dir_;
  std::unique_ptr<CallStore> store_;
};

CallFilter Filter(std::function<void(CallFilter&)> set) {
  CallFilter f;
  set(f);
  return f;
}

TEST_F(Queries, EachFilterAndTheirCombinationsNewestFirst) {
  struct Case {
    const char* what;
    CallFilter filter;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"none", {}, {"f", "e", "d", "c", "b", "a"}},
      {"line 1", Filter([](auto& f) { f.line = 1; }), {"f", "c", "a"}},
      {"a line with none", Filter([](auto& f) { f.line = 9; }), {}},
      {"outgoing", Filter([](auto& f) { f.direction = kOut; }), {"c"}},
      {"incoming", Filter([](auto& f) { f.direction = kIn; }), {"f", "e", "d", "b", "a"}},
      {"answered", Filter([](auto& f) { f.answered = true; }), {"e", "c", "a"}},
      {"not answered", Filter([](auto& f) { f.answered = false; }), {"f", "d", "b"}},
      {"from a time", Filter([](auto& f) { f.from = "2027-01-02 08:30:00"; }), {"f", "e", "d", "c"}},
      {"to a time", Filter([](auto& f) { f.to = "2027-01-02 08:30:00"; }), {"c", "b", "a"}},
      {"one day", Filter([](auto& f) { f.from = "2027-01-02 00:00:00", f.to = "2027-01-02 23:59:59"; }), {"d", "c"}},
      {"number, part of it", Filter([](auto& f) { f.search = "4555"; }), {"e", "b"}},
      {"name, either case", Filter([](auto& f) { f.search = "aLiCe"; }), {"c", "a"}},
      {"a name in UTF-8", Filter([](auto& f) { f.search = "Müll"; }), {"f"}},
      {"line 4, not answered", Filter([](auto& f) { f.line = 4, f.answered = false; }), {"d"}},
      {"line 1, incoming, answered, search",
       Filter([](auto& f) { f.line = 1, f.direction = kIn, f.answered = true, f.search = "smith"; }),
       {"a"}},
      // The number and the name are searched each alone, never across them.
      {"across number and name", Filter([](auto& f) { f.search = "333A"; }), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(c.filter), c.ids) << c.what;
}

TEST_F(Queries, SearchTextIsPlainTextWhateverItHolds) {
  const std::vector<Stored> more = {
      {"pct", 3, kIn, true, "2027-01-04 09:00:00", "100", "100% SURE"},
      {"und", 3, kIn, true, "2027-01-04 09:01:00", "200", "A_B"},
      {"quo", 3, kIn, true, "2027-01-04 09:02:00", "300", "O'Brien \"The\" Boss"},
      {"bsl", 3, kIn, true, "2027-01-04 09:03:00", "400", "back\\slash"},
      {"plain", 3, kIn, true, "2027-01-04 09:04:00", "500", "AXB 1000 SURE"},
  };
  for (const Stored& s : more) store_->Put(Make(s), false);
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"%", {"pct"}},
      {"0% s", {"pct"}},
      {"_", {"und"}},
      {"a_b", {"und"}},
      {"'", {"quo"}},
      {"o'brien", {"quo"}},
      {"\"the\"", {"quo"}},
      {"\\", {"bsl"}},
      {"k\\s", {"bsl"}},
      {"' OR 1=1 --", {}},
      {"%' OR name LIKE '%", {}},
  };
  for (const auto& [search, ids] : cases) {
    CallFilter filter;
    filter.search = search;
    EXPECT_EQ(Find(filter), ids) << "search " << search;
  }
  // Nothing a search held changed the file.
  EXPECT_EQ(store_->Count(), static_cast<int64_t>(kCalls.size() + more.size()));
}

TEST_F(Queries, PagesFollowOneAnotherThroughEqualStartTimes) {
  // Twelve calls in one second and some around them: pages of five must
  // give each call once, in order, however the page bounds fall.
  for (int i = 0; i < 12; ++i)
    store_->Put(Make({"same-" + std::to_string(i), 2, kIn, i % 2 == 0, "2027-01-02 11:00:00", "77", ""}), false);
  std::vector<std::string> all = Ids(store_->Page({}, 1000, std::nullopt));
  ASSERT_EQ(all.size(), kCalls.size() + 12);
  // The same second: the one stored later first.
  const auto first = std::find(all.begin(), all.end(), "same-11");
  ASSERT_NE(first, all.end());
  EXPECT_EQ(*(first + 11), "same-0");

  for (const int size : {1, 5, 12}) {
    std::vector<std::string> paged;
    std::optional<PageCursor> before;
    for (int pages = 0; pages < 100; ++pages) {
      const CallPage page = store_->Page({}, size, before);
      EXPECT_LE(page.calls.size(), static_cast<size_t>(size));
      for (const auto& id : Ids(page)) paged.push_back(id);
      if (!page.next) break;
      before = ParseCursor(*page.next);
      ASSERT_TRUE(before) << *page.next;
      if (pages == 0) {
        // A call that comes while the pages are read does not move them.
        store_->Put(Make({"newer-" + std::to_string(size), 5, kIn, true, "2027-02-01 00:00:00", "1", ""}), false);
      }
    }
    EXPECT_EQ(paged, all) << "pages of " << size;
    all.insert(all.begin(), "newer-" + std::to_string(size));
  }

  // A filter holds over every page.
  CallFilter answered;
  answered.answered = true;
  std::vector<std::string> paged;
  std::optional<PageCursor> before;
  for (int pages = 0; pages < 100; ++pages) {
    const CallPage page = store_->Page(answered, 4, before);
    for (const StoredCall& c : page.calls) {
      EXPECT_TRUE(c.answered) << c.call.id;
      paged.push_back(c.call.id);
    }
    if (!page.next) break;
    before = ParseCursor(*page.next);
  }
  EXPECT_EQ(paged, Ids(store_->Page(answered, 1000, std::nullopt)));
}

TEST_F(Queries, ACursorIsTakenOnlyInItsOwnForm) {
  const CallPage page = store_->Page({}, 2, std::nullopt);
  ASSERT_TRUE(page.next);
  const auto cursor = ParseCursor(*page.next);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(FormatCursor(*cursor), *page.next);
  EXPECT_EQ(Ids(store_->Page({}, 2, cursor)), (std::vector<std::string>{"d", "c"}));
  for (const char* bad :
       {"", "x", "20270103070000", "20270103070000.", "2027010307000.5", "20271303070000.5", "20270103070000.5x",
        "20270103070000.-5", "20270103070000.99999999999999999999", "2027-01-03 07:00:00.5"})
    EXPECT_FALSE(ParseCursor(bad)) << bad;
}

TEST_F(Queries, OneLinesLastCallAndEveryMatchingCallOldestFirst) {
  // The call ringing now is the line's, not its last one.
  StoredCall ringing = Make({"ringing", 4, kIn, false, "2027-01-05 10:00:00", "0999", ""});
  ringing.call.ending = CallEnd::kInProgress;
  store_->Put(ringing, false);
  const auto last = store_->LastOfLine(4);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->call.id, "e");
  EXPECT_EQ(last->name, "Bob");
  EXPECT_FALSE(store_->LastOfLine(9));
  std::vector<std::string> ids;
  CallFilter line1;
  line1.line = 1;
  store_->ForEachMatching(line1, [&](const StoredCall& c) { ids.push_back(c.call.id); });
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c", "f"}));
  CallFilter ended;
  ended.endedOnly = true;
  ended.line = 4;
  EXPECT_EQ(Find(ended), (std::vector<std::string>{"e", "d"}));
  ended.endedOnly = false;
  EXPECT_EQ(Find(ended), (std::vector<std::string>{"ringing", "e", "d"}));
}

}  // namespace
}  // namespace telo::history
