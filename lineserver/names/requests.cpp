#include "names/requests.h"
#include "names/requests_files.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

namespace telo::names {
namespace {

using detail::LoadOrEmpty;
using detail::Title;

constexpr const char* kAliasForm = "a request reads: REQ: alias add|modify|remove \"NMBR&&ALIAS\" \"TYPE&&NAME\"";
constexpr const char* kListForm = "a request reads: REQ: black|white add|remove \"ITEM\" \"COMMENT\"";

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A block of data lines between its start line and its end line.
std::vector<std::string> Block(const char* start, const char* prefix, const char* end,
                               const std::vector<std::string>& lines) {
  std::vector<std::string> answer{start};
  for (const std::string& line : lines) answer.push_back(prefix + line);
  answer.push_back(end);
  return answer;
}

// "400 ..." to "410 ...": what the client shows its user to be read.
std::vector<std::string> Notice(const std::vector<std::string>& lines) {
  return Block("400 Start of data requiring OK", "INFO: ", "410 End of data", lines);
}

// "402 ..." to "411 ...": how a change went.
std::vector<std::string> Response(const std::vector<std::string>& lines) {
  return Block("402 Start of data showing status of handled request", "RESP: ", "411 End of response", lines);
}

// A control character (a tab too: no field of NCID's holds one) or text
// that is not UTF-8 anywhere in the request.
bool IsPlainText(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return IsValidUtf8(text);
}

// The text before the first `separator` and after it; none without one.
std::optional<std::pair<std::string, std::string>> SplitAt(std::string_view text, std::string_view separator) {
  const std::size_t at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(text.substr(0, at)), std::string(text.substr(at + separator.size()))};
}

// `"FIRST" "SECOND"` exactly (blanks between and after), neither holding a
// double quote: the files have no way to write one, so it is refused.
std::optional<std::pair<std::string, std::string>> QuotedPair(std::string_view text) {
  std::array<std::size_t, 4> quotes{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    if (count == quotes.size()) return std::nullopt;
    quotes[count++] = i;
  }
  if (count != 4 || quotes[0] != 0) return std::nullopt;
  const auto blanks = [&](std::size_t from, std::size_t to) {
    return text.substr(from, to - from).find_first_not_of(' ') == std::string_view::npos;
  };
  if (quotes[2] == quotes[1] + 1 || !blanks(quotes[1] + 1, quotes[2]) || !blanks(quotes[3] + 1, text.size()))
    return std::nullopt;
  return std::pair{std::string(text.substr(1, quotes[1] - 1)),
                   std::string(text.substr(quotes[2] + 1, quotes[3] - quotes[2] - 1))};
}

// Does the alias name this number or name, held as they came (REQ: INFO
// asks about the call as the log shows it)? Lines are not asked about here.
bool NamesCall(const Alias& alias, const CallIdentity& call) {
  const bool any = alias.from == "*";
  switch (alias.kind) {
    case AliasKind::kNumberAndName:
      return alias.from == call.number || alias.from == call.name;
    case AliasKind::kNumber:
      return alias.from == call.number;
    case AliasKind::kName:
      return alias.from == call.name;
    case AliasKind::kNumberIfName:
      return alias.value == call.name && (any || alias.from == call.number);
    case AliasKind::kNameIfNumber:
      return NumberMatches(alias.value, call.number, false, {}) && (any || alias.from == call.name);
    case AliasKind::kLine:
      break;
  }
  return false;
}

}  // namespace

std::string AnswerName(const std::filesystem::path& path) {
  const auto text = path.filename().u8string();
  return std::string(text.begin(), text.end());
}

RequestHandler::RequestHandler(NamesPaths paths, NamesKeeper& keeper, Hooks hooks)
    : paths_(std::move(paths)), keeper_(keeper), hooks_(std::move(hooks)) {}

std::vector<std::string> RequestHandler::Handle(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (!StartsWith(line, "REQ: ")) return {};  // WRK: answers an offer of changes this server never makes
  if (!IsPlainText(line)) return Notice({"Refused: the request holds a control character or is not UTF-8"});
  std::string_view rest = line.substr(5);
  const std::size_t blank = rest.find(' ');
  const std::string_view command = rest.substr(0, blank);
  const std::string_view arguments = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  const bool bare = blank == std::string_view::npos;
  if (command == "INFO") return Info(arguments);
  if (command == "alias") return AliasRequest(arguments);
  if (command == "black") return ListRequest(NamesFileKind::kBlacklist, arguments);
  if (command == "white") return ListRequest(NamesFileKind::kWhitelist, arguments);
  if (command == "RELOAD" && bare) return Reload();
  if (command == "YO" && bare) return {"ACK: REQ: YO"};
  if (command == "REREAD" && bare) {
    if (hooks_.callLog) return hooks_.callLog();
    return {"251 Call log not sent", "300 End of connection startup"};
  }
  if ((command == "UPDATE" || command == "UPDATES") && bare)
    return Notice({"There were no changes to the call history",
                   "Calls are kept with the names they had when they came; an alias names the calls after it"});
  return Notice(
      {"Unknown request: this server takes REQ: INFO, alias, black, white, RELOAD, REREAD, UPDATE, "
       "UPDATES and YO"});
}

std::vector<std::string> RequestHandler::Info(std::string_view arguments) const {
  std::vector<std::string> fields;
  std::string_view rest = arguments;
  for (std::size_t at; (at = rest.find("&&")) != std::string_view::npos; rest.remove_prefix(at + 2))
    fields.emplace_back(rest.substr(0, at));
  fields.emplace_back(rest);
  if (fields.size() < 2 || fields.size() > 3)
    return Notice({"Refused: a request reads: REQ: INFO NMBR&&NAME or REQ: INFO NMBR&&NAME&&LINE"});
  for (const std::string& field : fields)
    if (field.size() > kMaxEntryLength)
      return Notice({"Refused: a field is longer than " + std::to_string(kMaxEntryLength) + " bytes"});
  const CallIdentity call{fields[0], fields[1], fields.size() == 3 ? fields[2] : ""};
  std::string alias = "alias NOALIAS", status = "neither";
  keeper_.Read([&](const NamesFiles& files) {
    const std::vector<Alias> aliases = files.aliases.aliases();
    for (const Alias& entry : aliases) {
      if (!NamesCall(entry, call)) continue;
      alias = std::string("alias ") + ToString(entry.kind);
      break;
    }
    if (fields.size() == 3) {
      const bool line = std::any_of(aliases.begin(), aliases.end(), [&](const Alias& entry) {
        return entry.kind == AliasKind::kLine && (entry.from == "*" || entry.from == call.line);
      });
      alias += line ? " LINEONLY" : " NOALIAS";
    }
    // The whitelist wins over the blacklist, as it does for calls.
    auto match = files.whitelist.Match(call);
    const char* list = "white ";
    if (!match) match = files.blacklist.Match(call), list = "black ";
    if (match) status = list + std::string(ExpressionMatches(match->expression, call.number) ? "number" : "name");
  });
  return {"403 Start of data defining permitted requests", "INFO: " + alias, "INFO: " + status, "411 End of response"};
}

std::vector<std::string> RequestHandler::AliasRequest(std::string_view arguments) {
  const auto verb = SplitAt(arguments, " ");
  const auto pair = verb ? QuotedPair(verb->second) : std::nullopt;
  const auto first = pair ? SplitAt(pair->first, "&&") : std::nullopt;
  const auto second = pair ? SplitAt(pair->second, "&&") : std::nullopt;
  const std::string_view how = verb ? std::string_view(verb->first) : std::string_view();
  if (!first || !second || (how != "add" && how != "modify" && how != "remove"))
    return Notice({std::string("Refused: ") + kAliasForm});
  const auto& [number, to] = *first;
  const auto& [type, name] = *second;
  if (!IsAliasType(type))
    return Notice(
        {"Refused: the alias type is one of NOALIAS, NMBRNAME, NMBRONLY, NAMEONLY, LINEONLY, "
         "NMBRDEP, NAMEDEP"});
  const AliasVerb verbs[] = {AliasVerb::kAdd, AliasVerb::kModify, AliasVerb::kRemove};
  const AliasVerb chosen = verbs[how == "add" ? 0 : how == "modify" ? 1 : 2];
  return Response(ChangeAlias(chosen, number, to, type, name).lines);
}

std::vector<std::string> RequestHandler::ListRequest(NamesFileKind kind, std::string_view arguments) {
  const auto verb = SplitAt(arguments, " ");
  const auto pair = verb ? QuotedPair(verb->second) : std::nullopt;
  if (!pair || (verb->first != "add" && verb->first != "remove")) return Notice({std::string("Refused: ") + kListForm});
  const bool add = verb->first == "add";
  const auto& [item, comment] = *pair;
  if (add && !comment.empty())
    if (auto problem = CheckEntryText(comment)) return Notice({"Refused: the comment is refused: " + *problem});
  return Response(ChangeList(kind, add, item, add ? comment : std::string()).lines);
}

std::vector<std::string> RequestHandler::Reload() {
  NamesFiles files;
  keeper_.Read([&](const NamesFiles& current) { files = current; });
  std::vector<std::string> lines{"Reloading alias, blacklist, and whitelist files"};
  std::vector<NamesFileKind> reloaded;
  auto reload = [&]<typename File>(NamesFileKind kind, File& slot, auto table) {
    const auto& path = PathOf(kind);
    if (!path) {
      lines.push_back("No " + std::string(Title(kind)) + " is in use");
      return;
    }
    const std::string name = AnswerName(*path);
    std::vector<ParseIssue> issues;
    try {
      slot = LoadOrEmpty<File>(*path, &issues);
      reloaded.push_back(kind);
      lines.push_back("Processed " + std::string(Title(kind)) + ": " + name);
    } catch (const NamesFileError& e) {
      Log(std::string(e.what()) + " (the " + Title(kind) + " in use is kept)");
      lines.push_back(name + " cannot be read; the one in use is kept");
    }
    for (const ParseIssue& issue : issues) {
      const std::string text = name + ":" + std::to_string(issue.line) + ": " + issue.reason + " (line left out)";
      Log(std::string(Title(kind)) + " " + text);
      lines.push_back(text);
    }
    for (std::string& line : table(slot)) lines.push_back(std::move(line));
  };
  reload(NamesFileKind::kAlias, files.aliases, [](const AliasFile& f) { return AliasTable(f); });
  reload(NamesFileKind::kBlacklist, files.blacklist,
         [](const ListFile& f) { return ListTable("Blacklist Table:", f); });
  reload(NamesFileKind::kWhitelist, files.whitelist,
         [](const ListFile& f) { return ListTable("Whitelist Table:", f); });
  keeper_.Update([&](NamesFiles& current) { current = std::move(files); });
  if (hooks_.changed)
    for (const NamesFileKind kind : reloaded) hooks_.changed(kind);
  lines.push_back("Reloaded alias, blacklist, and whitelist files");
  return Notice(lines);
}

const std::optional<std::filesystem::path>& RequestHandler::PathOf(NamesFileKind kind) const {
  switch (kind) {
    case NamesFileKind::kAlias:
      return paths_.alias;
    case NamesFileKind::kBlacklist:
      return paths_.blacklist;
    case NamesFileKind::kWhitelist:
      break;
  }
  return paths_.whitelist;
}

void RequestHandler::Log(const std::string& line) const {
  if (hooks_.log) hooks_.log(line);
}

}  // namespace telo::names
