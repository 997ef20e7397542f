#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "names/aliases.h"
#include "names/lists.h"

// NCID's client jobs: the REQ: lines a client sends to ask about and change
// the server's alias file, blacklist and whitelist, and the answers NCID's
// clients wait for.
//
//   REQ: INFO NMBR&&NAME[&&LINE]        403, two INFO: lines, 411
//   REQ: alias add|modify|remove "NMBR&&ALIAS" "TYPE&&NAME"
//   REQ: black|white add|remove "ITEM" "COMMENT"
//                                       402, RESP: lines, 411
//   REQ: RELOAD                         400, INFO: lines, 410
//   REQ: REREAD                         the call log again, as at connect
//   REQ: UPDATE, REQ: UPDATES           400, INFO: lines, 410 (see below)
//   REQ: YO                             ACK: REQ: YO
//
// A change is made to the file on disk (read again first, so that an edit
// made by hand since is kept), saved atomically and taken into use at once:
// the REQ: RELOAD NCID's clients send after it finds it done already.
//
// REQ: UPDATE and UPDATES ask an NCID server to rename the calls of its
// log by the aliases. The history stores each call with the name it had when
// it came, and keeps it so; the answer says that no call was changed, in the
// form that asks the client for no ACCEPT or REJECT. WRK: lines (which
// follow an offer of changes this server never makes) get no answer.
//
// Client text is hostile: a request that breaks the form, holds a control
// character, a stray double quote or an entry longer than kMaxEntryLength
// changes nothing and is answered with why (a 400 block; for changes the
// 402 block says "Not modified"). Nothing a client sends chooses a path.
namespace telo::names {

enum class NamesFileKind { kAlias, kBlacklist, kWhitelist };

// The files as a server uses them.
struct NamesFiles {
  AliasFile aliases;
  ListFile blacklist, whitelist;
};

// Where they are; none: not in use (a change to it is refused).
struct NamesPaths {
  std::optional<std::filesystem::path> alias, blacklist, whitelist;
};

// The owner of the files in use (the server's names), which calls are named
// by from other threads while requests read and replace them.
class NamesKeeper {
 public:
  virtual ~NamesKeeper() = default;
  virtual void Read(const std::function<void(const NamesFiles&)>& look) const = 0;
  virtual void Update(const std::function<void(NamesFiles&)>& change) = 0;
};

// How a change asked of a names file went: for the 402 block of a REQ:
// line and for the HTTP API alike.
struct NamesChange {
  enum class Status {
    kChanged,     // the file was saved and is in use
    kExists,      // nothing to add: it is there already
    kNotFound,    // nothing to change or remove
    kRefused,     // the entry breaks a rule of the file (`reason` says which)
    kNotInUse,    // no such file is in use
    kUnreadable,  // the file cannot be read
    kUnwritable,  // the file cannot be written
  };
  Status status = Status::kRefused;
  std::string reason;  // for people, without the file's folder
  // The RESP: lines of the 402 block ("Modified: FILE", ... "Done.").
  std::vector<std::string> lines;
  bool changed() const { return status == Status::kChanged; }
};

// The verbs of REQ: alias.
enum class AliasVerb { kAdd, kModify, kRemove };

class RequestHandler {
 public:
  struct Hooks {
    // The lines REQ: REREAD sends: the call log as at connect, through its
    // OPT: lines and "300 End of connection startup". None: the log is not
    // sent ("251 Call log not sent", "300 ...").
    std::function<std::vector<std::string>()> callLog;
    // A file was changed or read again and is in use now.
    std::function<void(NamesFileKind)> changed;
    // A line for the server's log (a file that could not be read or
    // written, a line of it left out).
    std::function<void(const std::string&)> log;
  };

  RequestHandler(NamesPaths paths, NamesKeeper& keeper, Hooks hooks);

  // The answer lines, in order, each without its line end; empty: none.
  // One thread at a time.
  std::vector<std::string> Handle(std::string_view line);

  // The changes the requests make, their fields as an NCID client sends
  // them: REQ: alias VERB "NUMBER&&ALIAS" "TYPE&&NAME", where TYPE is the
  // kind of the alias the call has now, or NOALIAS (a name for the number
  // is made); REQ: black|white add|remove "ITEM" "COMMENT" (a COMMENT "=NAME"
  // is a match name). ReplaceListEntry takes `item` out and puts
  // `replacement` in, in one save. The HTTP API changes the files through
  // these as well, so that both write the files alike.
  NamesChange ChangeAlias(AliasVerb verb, const std::string& number, const std::string& alias, std::string_view type,
                          const std::string& name);
  NamesChange ChangeList(NamesFileKind kind, bool add, const std::string& item, const std::string& comment);
  NamesChange ReplaceListEntry(NamesFileKind kind, const std::string& item, const std::string& replacement,
                               const std::string& comment);
  // The files as they are in use.
  void Read(const std::function<void(const NamesFiles&)>& look) const { keeper_.Read(look); }
  // Is `type` one ChangeAlias takes (NOALIAS or an alias kind's name)?
  static bool IsAliasType(std::string_view type);

  // Reads the three files again and takes them into use, as REQ: RELOAD
  // does (and the server at SIGHUP): a file that cannot be read keeps the
  // tables in use and is logged. The INFO: block that answers RELOAD.
  std::vector<std::string> Reload();

 private:
  std::vector<std::string> Info(std::string_view arguments) const;
  std::vector<std::string> AliasRequest(std::string_view arguments);
  std::vector<std::string> ListRequest(NamesFileKind kind, std::string_view arguments);
  // Runs `change` on the file as it is on disk, saves what it made and
  // takes it into use.
  template <typename File, typename Change>
  NamesChange Edit(NamesFileKind kind, Change change);
  const std::optional<std::filesystem::path>& PathOf(NamesFileKind kind) const;
  void Log(const std::string& line) const;

  NamesPaths paths_;
  NamesKeeper& keeper_;
  Hooks hooks_;
};

// The file named as answers name it: its file name, never its folder.
std::string AnswerName(const std::filesystem::path& path);

// The lines of the tables REQ: RELOAD shows (without "INFO: ").
std::vector<std::string> AliasTable(const AliasFile& file);
std::vector<std::string> ListTable(const char* title, const ListFile& file);

}  // namespace telo::names
