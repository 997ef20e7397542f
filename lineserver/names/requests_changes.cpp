#include <type_traits>
#include <utility>

#include "names/requests.h"
#include "names/requests_files.h"

// The changes REQ: lines and the HTTP API make to the names' files.
namespace telo::names {
namespace {

using detail::LoadOrEmpty;
using detail::Title;

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The aliases a request's TYPE, NMBR and NAME may mean, the one an add
// writes first. A client names the kind of the alias the call has, or
// NOALIAS when it has none: then the alias made is the kind NCID's clients
// make, a name for the number (alias NAME * = "ALIAS" if "NMBR"). An alias
// written by hand may give a number or name where NCID's clients write '*'.
std::optional<std::vector<Alias>> KeysFor(std::string_view type, const std::string& number, const std::string& name) {
  const std::optional<AliasKind> kind = type == "NOALIAS" ? AliasKind::kNameIfNumber : AliasKindFromString(type);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case AliasKind::kNumberAndName:
      return std::vector<Alias>{{*kind, number, "", ""}, {*kind, name, "", ""}};
    case AliasKind::kNumber:
    case AliasKind::kLine:  // a line's label comes where the number would
      return std::vector<Alias>{{*kind, number, "", ""}};
    case AliasKind::kName:
      return std::vector<Alias>{{*kind, name, "", ""}};
    case AliasKind::kNumberIfName:
      return std::vector<Alias>{{*kind, "*", "", name}, {*kind, number, "", name}};
    case AliasKind::kNameIfNumber:
      return std::vector<Alias>{{*kind, "*", "", number}, {*kind, name, "", number}};
  }
  return std::nullopt;
}

// What a change made of a file: whether to save it, and the RESP: lines
// after the file's "Modified:" or "Not modified:" line.
struct Outcome {
  NamesChange::Status status = NamesChange::Status::kRefused;
  std::vector<std::string> lines;
  std::string reason;
};

using Status = NamesChange::Status;

Outcome Refused(std::string why, Status status = Status::kRefused) { return {status, {"Error: " + why}, why}; }
Outcome NotFound(std::string why) { return Refused(std::move(why), Status::kNotFound); }
Outcome Changed(std::vector<std::string> lines) { return {Status::kChanged, std::move(lines), ""}; }

Outcome AliasOutcome(const AliasChange& change) {
  switch (change.status) {
    case AliasChange::Status::kAdded:
      return Changed({"   added: " + FormatAlias(*change.after)});
    case AliasChange::Status::kModified:
      return Changed({"    from: " + FormatAlias(*change.before), "      to: " + FormatAlias(*change.after)});
    case AliasChange::Status::kRemoved:
      return Changed({" removed: " + FormatAlias(*change.before)});
    case AliasChange::Status::kExists:
      return {Status::kExists, {"  exists: " + FormatAlias(*change.before)}, "the alias is in the file already"};
    case AliasChange::Status::kNotFound:
      return NotFound("no such alias is in the file");
    case AliasChange::Status::kRejected:
      break;
  }
  return Refused(change.reason);
}

// An expression as the file writes it.
std::string Shown(const std::string& expression) {
  return expression.find_first_of(" \t#") == std::string::npos ? expression : QuoteWord(expression);
}

template <typename File>
File& Slot(NamesFiles& files, NamesFileKind kind) {
  if constexpr (std::is_same_v<File, AliasFile>) {
    return files.aliases;
  } else {
    return kind == NamesFileKind::kBlacklist ? files.blacklist : files.whitelist;
  }
}

// Adds `item` (with `comment`; "=NAME" is a match name, "#=NAME" in the
// file) to `file`.
Outcome AddEntry(ListFile& file, const std::string& item, const std::string& comment) {
  if (!comment.empty())
    if (auto problem = CheckEntryText(comment)) return Refused("the comment is refused: " + *problem);
  const ListChange change = file.Add(item, StartsWith(comment, "=") ? "#" + comment : comment);
  if (change.status == ListChange::Status::kAdded)
    return Changed({"   added: " + SplitLines(file.Write()).at(static_cast<std::size_t>(change.line) - 1)});
  if (change.status == ListChange::Status::kExists)
    return {Status::kExists, {"Error: it is in the list already"}, "it is in the list already"};
  return Refused("the entry is refused: " + change.reason);
}

}  // namespace

bool RequestHandler::IsAliasType(std::string_view type) { return KeysFor(type, "", "").has_value(); }

NamesChange RequestHandler::ChangeAlias(AliasVerb verb, const std::string& number, const std::string& to,
                                        std::string_view type, const std::string& name) {
  const auto keys = KeysFor(type, number, name);
  if (!keys) {
    const std::string why =
        "the alias type is one of NOALIAS, NMBRNAME, NMBRONLY, NAMEONLY, LINEONLY, NMBRDEP, NAMEDEP";
    return {Status::kRefused, why, {"Error: " + why}};
  }
  return Edit<AliasFile>(NamesFileKind::kAlias, [&](AliasFile& file) -> Outcome {
    if (verb == AliasVerb::kAdd) {
      Alias alias = keys->front();
      alias.to = to;
      return AliasOutcome(file.Add(alias));
    }
    // Modifying to nothing removes, as NCID's clients mean it.
    const bool remove = verb == AliasVerb::kRemove || to.empty();
    std::optional<std::string> problem;
    bool looked = false;
    for (const Alias& key : *keys) {
      Alias checked = key;
      checked.to = remove ? std::string("-") : to;
      if (auto why = CheckAlias(checked)) {
        problem = why;
        continue;
      }
      looked = true;
      const AliasChange change = remove ? file.Remove(key) : file.Modify(key, to);
      if (change.status != AliasChange::Status::kNotFound) return AliasOutcome(change);
    }
    return looked ? NotFound("no such alias is in the file") : Refused(*problem);
  });
}

NamesChange RequestHandler::ChangeList(NamesFileKind kind, bool add, const std::string& item,
                                       const std::string& comment) {
  return Edit<ListFile>(kind, [&](ListFile& file) -> Outcome {
    if (add) return AddEntry(file, item, comment);
    const ListChange change = file.Remove(item);
    if (change.status == ListChange::Status::kRemoved) return Changed({" removed: " + Shown(item)});
    return NotFound("it is not in the list");
  });
}

NamesChange RequestHandler::ReplaceListEntry(NamesFileKind kind, const std::string& item,
                                             const std::string& replacement, const std::string& comment) {
  return Edit<ListFile>(kind, [&](ListFile& file) -> Outcome {
    if (file.Remove(item).status != ListChange::Status::kRemoved) return NotFound("it is not in the list");
    Outcome added = AddEntry(file, replacement, comment);
    if (added.status != Status::kChanged) return added;  // the file is not saved: the old entry stays
    added.lines.insert(added.lines.begin(), " removed: " + Shown(item));
    return added;
  });
}

template <typename File, typename Change>
NamesChange RequestHandler::Edit(NamesFileKind kind, Change change) {
  const auto& path = PathOf(kind);
  if (!path) {
    const std::string why = "no " + std::string(Title(kind)) + " is in use";
    return {Status::kNotInUse, why, {"Not modified: " + why}};
  }
  const std::string name = AnswerName(*path);
  File file;
  try {
    file = LoadOrEmpty<File>(*path, nullptr);
  } catch (const NamesFileError& e) {
    Log(std::string("request: ") + e.what());
    return {Status::kUnreadable, name + " cannot be read", {"Not modified: " + name, "Error: the file cannot be read"}};
  }
  Outcome outcome = change(file);
  const bool changed = outcome.status == Status::kChanged;
  if (changed) {
    try {
      file.Save(*path);
    } catch (const NamesFileError& e) {
      Log(std::string("request: ") + e.what());
      return {Status::kUnwritable,
              name + " cannot be written",
              {"Not modified: " + name, "Error: the file cannot be written"}};
    }
    keeper_.Update([&](NamesFiles& files) { Slot<File>(files, kind) = std::move(file); });
    if (hooks_.changed) hooks_.changed(kind);
  }
  NamesChange result{outcome.status, outcome.reason, {(changed ? "Modified: " : "Not modified: ") + name}};
  result.lines.insert(result.lines.end(), outcome.lines.begin(), outcome.lines.end());
  if (changed) result.lines.push_back("Done.");
  return result;
}

}  // namespace telo::names
