#include "names/contacts.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "names/contacts_parse.h"
#include "text/ascii.h"

namespace telo::names {
namespace {

bool HasDigit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

constexpr std::array<std::string_view, 4> kNameHeaders{"name", "full name", "display name", "fn"};
constexpr std::array<std::string_view, 7> kNumberHeaders{"number", "phone",  "phone number", "telephone",
                                                         "tel",    "mobile", "cell"};

template <std::size_t N>
std::optional<std::size_t> Column(const std::vector<std::string>& header,
                                  const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string cell = text::AsciiLower(text::TrimBlanks(header[i]));
    if (std::find(names.begin(), names.end(), cell) != names.end()) return i;
  }
  return std::nullopt;
}

// Gathers the aliases of an import, each number once.
class Collector {
 public:
  explicit Collector(ContactsImport& out) : out_(out) {}

  void Add(int line, std::string_view rawName, std::string_view rawNumber) {
    std::string reason;
    const auto name = CleanContactName(rawName, &reason);
    if (!name) return Issue(line, "the name is refused: " + reason);
    const auto number = NormaliseNumber(rawNumber);
    if (!number) return Issue(line, "the number \"" + Printable(rawNumber) + "\" is not a phone number");
    if (number->size() > kMaxEntryLength) return Issue(line, "the number is too long");
    const auto [seen, fresh] = firstLine_.emplace(*number, line);
    if (!fresh) return Issue(line, "the number " + *number + " was given on line " + std::to_string(seen->second));
    out_.aliases.push_back({AliasKind::kNameIfNumber, "*", *name, *number});
  }
  void Issue(int line, std::string reason) { out_.issues.push_back({line, std::move(reason)}); }

 private:
  // A bit of outside text fit for a message: short, without control bytes.
  static std::string Printable(std::string_view text) {
    std::string shown(text.substr(0, 40));
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"') c = '?';
    return shown;
  }

  ContactsImport& out_;
  std::map<std::string, int> firstLine_;
};

void ImportCsv(std::string_view text, Collector& collect) {
  std::vector<ParseIssue> broken;
  std::vector<CsvRecord> records = ParseCsv(text, &broken);
  for (ParseIssue& issue : broken) collect.Issue(issue.line, std::move(issue.reason));
  if (records.empty()) return;
  std::size_t nameColumn = 0;
  std::size_t numberColumn = 1;
  std::size_t first = 0;
  const auto& header = records.front().fields;
  const auto namedName = Column(header, kNameHeaders);
  const auto namedNumber = Column(header, kNumberHeaders);
  if (namedName && namedNumber) {
    nameColumn = *namedName;
    numberColumn = *namedNumber;
    first = 1;
  } else if (header.size() >= 2 && !HasDigit(header[1])) {
    first = 1;
  }
  for (std::size_t i = first; i < records.size(); ++i) {
    const CsvRecord& record = records[i];
    if (record.fields.size() <= std::max(nameColumn, numberColumn)) {
      collect.Issue(record.line, "the row has no name or no number column");
      continue;
    }
    collect.Add(record.line, record.fields[nameColumn], record.fields[numberColumn]);
  }
}

void ImportVCards(std::string_view text, Collector& collect) {
  std::vector<ParseIssue> broken;
  std::vector<VCard> cards = ParseVCards(text, &broken);
  for (ParseIssue& issue : broken) collect.Issue(issue.line, std::move(issue.reason));
  for (const VCard& card : cards) {
    if (card.name.empty()) {
      collect.Issue(card.line, "the card has no FN or N name");
      continue;
    }
    if (card.numbers.empty()) {
      collect.Issue(card.line, "the card has no TEL number");
      continue;
    }
    for (const auto& [line, number] : card.numbers) collect.Add(line, card.name, number);
  }
}

}  // namespace

ContactsFormat DetectContactsFormat(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return ContactsFormat::kCsv;
  return text::AsciiLower(text.substr(first, 11)) == "begin:vcard" ? ContactsFormat::kVCard : ContactsFormat::kCsv;
}

std::optional<std::string> NormaliseNumber(std::string_view number) {
  std::string digits;
  const std::string trimmed = text::TrimBlanks(number);
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (c >= '0' && c <= '9')
      digits += c;
    else if (c == '+' && i == 0)
      digits += c;
    else if (c != ' ' && c != '\t' && c != '-' && c != '.' && c != '(' && c != ')')
      return std::nullopt;
  }
  if (!HasDigit(digits)) return std::nullopt;
  return digits;
}

std::optional<std::string> CleanContactName(std::string_view name, std::string* reason) {
  if (!IsValidUtf8(name)) {
    *reason = "it is not valid UTF-8";
    return std::nullopt;
  }
  std::string clean;
  bool space = false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      space = !clean.empty();
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) {
      *reason = "it holds a control character";
      return std::nullopt;
    }
    if (space) clean += ' ';
    space = false;
    clean += c == '"' ? '\'' : c == '*' ? '_' : c;
  }
  if (auto problem = CheckEntryText(clean)) {
    *reason = *problem;
    return std::nullopt;
  }
  return clean;
}

ContactsImport ImportContacts(std::string_view text, ContactsFormat format) {
  ContactsImport result;
  Collector collect(result);
  if (format == ContactsFormat::kVCard)
    ImportVCards(text, collect);
  else
    ImportCsv(text, collect);
  return result;
}

}  // namespace telo::names
