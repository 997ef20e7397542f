#pragma once

// A stand-in for NCID's own clients, over TCP: it says its HELLO lines as
// soon as it has read the 210 line, reads the call log to the 300 line, and
// runs the request dialogs NCID's clients run (ask what is known of a
// caller, add or change its alias, blacklist it, reload the files), each
// answer taken as the block NCID's API document gives it: 403 or 402 to
// 411, 400 to 410.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "line_client.h"

namespace telo::test {

using Lines = std::vector<std::string>;

// The field pairs of an NCID line ("CID: *DATE*0102*...*NAME*ANN*").
inline std::map<std::string, std::string> Pairs(const std::string& line) {
  std::map<std::string, std::string> pairs;
  size_t at = line.find('*');
  while (at != std::string::npos) {
    const size_t label = line.find('*', at + 1);
    if (label == std::string::npos) break;
    const size_t data = line.find('*', label + 1);
    if (data == std::string::npos) break;
    pairs[line.substr(at + 1, label - at - 1)] = line.substr(label + 1, data - label - 1);
    at = data;
  }
  return pairs;
}

class NcidClientStandIn {
 public:
  // What the server sent at connect, in parts.
  struct Startup {
    std::string server;  // the 200 line
    std::string api;     // the 210 line
    Lines log;           // from the first line after the hellos to the 300 line, without OPT: lines
    Lines options;       // the OPT: lines
  };

  NcidClientStandIn(asio::io_context& io, uint16_t port) : client_(io, port) {}

  LineClient& client() { return client_; }

  // The startup as NCID's client lives it: HELLO: IDENT: once the 210 line
  // is there (and HELLO: CMD: no_log for a client that wants no log), then
  // every line to the 300 line. False when a part did not come.
  bool Connect(const std::string& ident, bool noLog, Startup& startup) {
    const int api = client_.WaitForPrefix("210 ");
    if (api != 1 || !client_.lines()[0].starts_with("200 ")) return false;
    startup.server = client_.lines()[0];
    startup.api = client_.lines()[1];
    client_.Send("HELLO: IDENT: " + ident + "\n");
    if (noLog) client_.Send("HELLO: CMD: no_log\n");
    const int end = client_.WaitForPrefix("300 ");
    if (end < 0) return false;
    for (size_t i = 2; i <= static_cast<size_t>(end); ++i) {
      const std::string& line = client_.lines()[i];
      (line.starts_with("OPT: ") ? startup.options : startup.log).push_back(line);
    }
    read_ = static_cast<size_t>(end) + 1;
    return true;
  }

  // Sends a request and returns its answer: the lines from the one that
  // opens a block (or ACK:, or the call log's first line for REREAD) to the
  // one that closes it. Lines the server broadcast meanwhile (a CID: line)
  // are skipped: an answer comes whole, to this client alone. Empty when no
  // answer came.
  Lines Request(const std::string& request) {
    client_.Send(request + "\n");
    const bool reread = request == "REQ: REREAD";
    const auto opens = [reread](const std::string& l) {
      return l.starts_with("400 ") || l.starts_with("401 ") || l.starts_with("402 ") || l.starts_with("403 ") ||
             l.starts_with("ACK: ") || (reread && (l.find("LOG: ") != std::string::npos || l.starts_with("25")));
    };
    const int first = client_.WaitFor(opens, read_);
    if (first < 0) return {};
    const std::string& open = client_.lines()[static_cast<size_t>(first)];
    const std::string close = open.starts_with("ACK: ")  ? open
                              : reread                   ? std::string("300 ")
                              : open.starts_with("400 ") ? std::string("410 ")
                                                         : std::string("411 ");
    const int last =
        client_.WaitFor([&](const std::string& l) { return l.starts_with(close); }, static_cast<size_t>(first));
    if (last < 0) return {};
    read_ = static_cast<size_t>(last) + 1;
    return Lines(client_.lines().begin() + first, client_.lines().begin() + last + 1);
  }

  // The first line after those already taken that starts with `prefix`;
  // empty when none came.
  std::string Next(const std::string& prefix) {
    const int at = client_.WaitForPrefix(prefix, read_);
    if (at < 0) return "";
    read_ = static_cast<size_t>(at) + 1;
    return client_.lines()[static_cast<size_t>(at)];
  }

  // The alias dialog on a call's CID line: what is known of the caller
  // (REQ: INFO with the line's NMBR, NAME and LINE), then an alias of the
  // kind the server named (add for NOALIAS, else modify) giving the caller
  // `alias`, then REQ: RELOAD. Each answer in its turn.
  struct AliasDialog {
    Lines info, change, reload;
  };
  AliasDialog Alias(const std::string& cidLine, const std::string& alias) {
    auto pairs = Pairs(cidLine);
    AliasDialog dialog;
    dialog.info = Request("REQ: INFO " + pairs["NMBR"] + "&&" + pairs["NAME"] + "&&" + pairs["LINE"]);
    // "INFO: alias TYPE LINETYPE": the caller's kind first.
    std::string type = "NOALIAS";
    if (dialog.info.size() > 1 && dialog.info[1].starts_with("INFO: alias ")) {
      type = dialog.info[1].substr(12);
      type = type.substr(0, type.find(' '));
    }
    const std::string verb = type == "NOALIAS" ? "add" : "modify";
    dialog.change = Request("REQ: alias " + verb + " \"" + pairs["NMBR"] + "&&" + alias + "\" \"" + type + "&&" +
                            pairs["NAME"] + "\"");
    dialog.reload = Request("REQ: RELOAD");
    return dialog;
  }

  // The blacklist dialog: the number in the list (`add` or remove) with a
  // comment, then REQ: RELOAD.
  std::pair<Lines, Lines> Blacklist(const std::string& verb, const std::string& number, const std::string& comment) {
    Lines change = Request("REQ: black " + verb + " \"" + number + "\" \"" + comment + "\"");
    return {change, Request("REQ: RELOAD")};
  }

 private:
  LineClient client_;
  size_t read_ = 0;
};

}  // namespace telo::test
