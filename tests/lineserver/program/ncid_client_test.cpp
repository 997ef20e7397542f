// The running program against a stand-in for NCID's own clients over TCP:
// the startup with and without a log, the dialogs that name and blacklist a
// caller, RELOAD, INFO, UPDATE, YO and MSG:, each answer line by line
// as NCID's API document gives it.

#include <gtest/gtest.h>

#include <filesystem>

#include "ncid_client_standin.h"
#include "processes.h"
#include "program_bench.h"

namespace telo::test {
namespace {

constexpr const char* kIdent = "client ncid 1.16";

class NcidClientTest : public ProgramBench {
 protected:
  void SetUp() override { StartDevice(); }
  std::unique_ptr<Process> Start() {
    return StartServer({TELO_LINESERVER, "--listen", "127.0.0.1:0", "--no-relay", "--http", "127.0.0.1:0", "--device",
                        Path("dev1"), "--log", Path("lineserver.log"), "--history", Path("calls.db")});
  }
  // A call that rings once on line `line` and is missed; the CID: line the
  // client got for it (empty if none came).
  std::string Call(NcidClientStandIn& client, const std::string& line, const std::string& number) {
    devsim_->Send("1." + line + " callerid " + number);
    devsim_->Send("1." + line + " ring");
    devsim_->Send("1." + line + " ringstop");
    const std::string cid = client.Next("CID: ");
    EXPECT_FALSE(client.Next("END: ").empty()) << Log();
    return cid;
  }
  // A client connected and through its startup. The fixture keeps it: a
  // client's read is pending on the test's io_context until the end.
  NcidClientStandIn& Client(bool noLog = false, NcidClientStandIn::Startup* startup = nullptr) {
    clients_.push_back(std::make_unique<NcidClientStandIn>(io_, port_));
    NcidClientStandIn::Startup s;
    EXPECT_TRUE(clients_.back()->Connect(kIdent, noLog, s)) << Log();
    if (startup != nullptr) *startup = s;
    return *clients_.back();
  }
  // The log lines of a startup or REREAD, cut after their type.
  static Lines Kinds(const Lines& log) {
    Lines kinds;
    for (const std::string& l : log) kinds.push_back(l.substr(0, l.find(' ')));
    return kinds;
  }

  std::vector<std::unique_ptr<NcidClientStandIn>> clients_;
};

const Lines kInfoNobody = {"403 Start of data defining permitted requests", "INFO: alias NOALIAS NOALIAS",
                           "INFO: neither", "411 End of response"};
const Lines kNoUpdates = {
    "400 Start of data requiring OK", "INFO: There were no changes to the call history",
    "INFO: Calls are kept with the names they had when they came; an alias names the calls after it",
    "410 End of data"};

Lines Changed(const std::string& file, const Lines& lines) {
  Lines answer{"402 Start of data showing status of handled request", "RESP: Modified: " + file};
  for (const std::string& line : lines) answer.push_back("RESP: " + line);
  answer.push_back("RESP: Done.");
  answer.push_back("411 End of response");
  return answer;
}

// The RELOAD block: opened and closed as the document says, every line
// between an INFO: line, which names each file it read.
void ExpectReload(const Lines& reload) {
  ASSERT_GE(reload.size(), 3u);
  EXPECT_EQ(reload.front(), "400 Start of data requiring OK");
  EXPECT_EQ(reload[1], "INFO: Reloading alias, blacklist, and whitelist files");
  EXPECT_EQ(reload[reload.size() - 2], "INFO: Reloaded alias, blacklist, and whitelist files");
  EXPECT_EQ(reload.back(), "410 End of data");
  for (size_t i = 1; i + 1 < reload.size(); ++i) EXPECT_TRUE(reload[i].starts_with("INFO: ")) << reload[i];
  for (const char* kind : {"alias", "blacklist", "whitelist"}) {
    const std::string processed = std::string("INFO: Processed ") + kind + " file: ncidd." + kind;
    EXPECT_NE(std::find(reload.begin(), reload.end(), processed), reload.end()) << processed;
  }
}

// The startup as NCID's client reads it: the server and API lines, then
// after its hellos the log (none asked for, empty, or the calls), the 300
// line last.
TEST_F(NcidClientTest, StartupWithAndWithoutTheLog) {
  auto server = Start();
  NcidClientStandIn::Startup first, quiet;
  auto& client = Client(false, &first);
  EXPECT_TRUE(first.server.starts_with("200 Server: LineServer ")) << first.server;
  EXPECT_EQ(first.api, "210 API 1.5 Feature Set 1 2 3");
  EXPECT_EQ(first.log, (Lines{"252 Call log empty", "300 End of connection startup"}));
  Client(true, &quiet);
  EXPECT_EQ(quiet.log, (Lines{"251 Call log not sent", "300 End of connection startup"}));
  EXPECT_NE(Log().find("is " + std::string(kIdent)), std::string::npos) << Log();

  Call(client, "1", "0911111111");
  NcidClientStandIn::Startup later;
  Client(false, &later);
  EXPECT_EQ(Kinds(later.log), (Lines{"CIDLOG:", "ENDLOG:", "250", "300"}));
  EXPECT_EQ(Pairs(later.log[0])["NMBR"], "0911111111");
  EXPECT_EQ(later.options, quiet.options) << "the same OPT: lines for every client";
  Client(true, &quiet);
  EXPECT_EQ(quiet.log, (Lines{"251 Call log not sent", "300 End of connection startup"}));
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << Log();
}

// NCID's alias dialog on a call: INFO, the alias added, RELOAD, UPDATES; the
// next call is named; the dialog again modifies it; the alias outlives a
// restart.
TEST_F(NcidClientTest, TheAliasDialogNamesTheNextCallsAndOutlivesARestart) {
  auto server = Start();
  auto& client = Client();
  const std::string first = Call(client, "2", "0911111111");
  ASSERT_EQ(Pairs(first)["NAME"], "NO NAME") << first;

  auto dialog = client.Alias(first, "Ann Smith");
  EXPECT_EQ(dialog.info, kInfoNobody);
  EXPECT_EQ(dialog.change, Changed("ncidd.alias", {"   added: alias NAME * = \"Ann Smith\" if \"0911111111\""}));
  ExpectReload(dialog.reload);
  EXPECT_EQ(client.Request("REQ: UPDATES"), kNoUpdates);
  EXPECT_EQ(client.Request("REQ: UPDATE"), kNoUpdates);
  const std::string named = Call(client, "2", "0911111111");
  EXPECT_EQ(Pairs(named)["NAME"], "Ann Smith") << named;

  dialog = client.Alias(named, "Ann Jones");
  EXPECT_EQ(dialog.info, (Lines{"403 Start of data defining permitted requests", "INFO: alias NAMEDEP NOALIAS",
                                "INFO: neither", "411 End of response"}));
  EXPECT_EQ(dialog.change, Changed("ncidd.alias", {"    from: alias NAME * = \"Ann Smith\" if \"0911111111\"",
                                                   "      to: alias NAME * = \"Ann Jones\" if \"0911111111\""}));
  ExpectReload(dialog.reload);

  server->Signal(SIGTERM);
  ASSERT_EQ(server->Wait(), 0) << Log();
  std::filesystem::remove(Path("lineserver.log"));
  server = Start();
  auto& again = Client();
  EXPECT_EQ(again.Request("REQ: INFO 0911111111&&NO NAME&&02"), dialog.info);
  EXPECT_EQ(Pairs(Call(again, "1", "0911111111"))["NAME"], "Ann Jones");
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << Log();
}

// NCID's blacklist dialog: the caller added, RELOAD, INFO says so, the next
// call is marked (not refused); removed, the one after is not.
TEST_F(NcidClientTest, TheBlacklistDialogMarksTheNextCalls) {
  auto server = Start();
  auto& client = Client();
  const std::string first = Call(client, "1", "0966123456");
  EXPECT_EQ(Pairs(first).count("BLACKLISTED"), 0u) << first;

  const auto [added, reload] = client.Blacklist("add", "0966123456", "=Unwanted caller");
  EXPECT_EQ(added, Changed("ncidd.blacklist", {"   added: 0966123456 #=Unwanted caller"}));
  ExpectReload(reload);
  EXPECT_EQ(client.Request("REQ: INFO 0966123456&&NO NAME"),
            (Lines{"403 Start of data defining permitted requests", "INFO: alias NOALIAS", "INFO: black number",
                   "411 End of response"}));
  const std::string marked = Call(client, "1", "0966123456");
  EXPECT_TRUE(marked.ends_with("*NMBR*0966123456*MESG*NONE*NAME*NO NAME*BLACKLISTED*YES*")) << marked;

  const auto [removed, reloadAgain] = client.Blacklist("remove", "0966123456", "");
  EXPECT_EQ(removed, Changed("ncidd.blacklist", {" removed: 0966123456"}));
  ExpectReload(reloadAgain);
  EXPECT_EQ(Pairs(Call(client, "1", "0966123456")).count("BLACKLISTED"), 0u);
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << Log();
}

// YO is acknowledged to the asker alone; a client's MSG: reaches every
// client with the document's pairs.
TEST_F(NcidClientTest, YoAndMessages) {
  auto server = Start();
  auto& asker = Client();
  auto& other = Client();
  EXPECT_EQ(asker.Request("REQ: YO"), (Lines{"ACK: REQ YO"}));
  asker.client().Send("MSG: Lunch is ready###DATE*01022027*TIME*1230*NAME*-*NMBR*-*LINE*-*MTYPE*IN*\n");
  for (NcidClientStandIn* c : {&asker, &other}) {
    const std::string message = c->Next("MSG: ");
    EXPECT_TRUE(message.starts_with("MSG: Lunch is ready ***DATE*01022027*TIME*1230*")) << message;
    EXPECT_TRUE(message.ends_with("*MTYPE*IN*")) << message;
  }
  // The MSG: line came after the YO: an ACK for the other would be there.
  const Lines& seen = other.client().lines();
  EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](auto& l) { return l.starts_with("ACK: "); }));
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << Log();
}

}  // namespace
}  // namespace telo::test
