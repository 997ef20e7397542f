// Names and lists as a user runs them: the line server program with NCID's
// alias, blacklist and whitelist files beside its history, against the
// device simulator; import-ncid and import-contacts into those files and
// the history.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "history_test_support.h"
#include "line_client.h"
#include "processes.h"
#include "program_bench.h"

namespace telo::test {
namespace {

namespace fs = std::filesystem;
using history::test::Query;
using Rows = std::vector<std::string>;

class NamesProgramTest : public ProgramBench {
 protected:
  void Write(const std::string& name, const std::string& text) const { std::ofstream(Path(name)) << text; }

  // The server, with the names' files in their default place: beside the
  // history.
  std::unique_ptr<Process> Start() {
    return StartServer({TELO_LINESERVER, "--listen", "127.0.0.1:0", "--no-relay", "--device", Path("dev1"), "--log",
                        Path("lineserver.log"), "--history", Path("calls.db"), "--http", "127.0.0.1:0"});
  }
  // A missed call; its CID line.
  std::string Call(LineClient& client, const std::string& line, const std::string& number) {
    const size_t from = client.lines().size();
    devsim_->Send("1." + line + " callerid " + number);
    devsim_->Send("1." + line + " ring");
    devsim_->Send("1." + line + " ringstop");
    const int cid = client.WaitForPrefix("CID: ", from);
    EXPECT_GE(client.WaitForPrefix("END: ", from), 0) << Log();
    return cid < 0 ? "" : client.lines()[static_cast<size_t>(cid)];
  }
  // Runs the program to its end: its exit code; `out` gets what it printed.
  int Run(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> argv{TELO_LINESERVER};
    argv.insert(argv.end(), args.begin(), args.end());
    Process p(argv, Path("run.out"));
    const auto code = p.Wait(std::chrono::seconds(60));
    if (out != nullptr) *out = p.Output();
    return code.value_or(-1);
  }
};

// The alias file names a caller and a line, in the NCID line and in the
// history's row alike; the blacklist marks a call (it is not refused),
// except one the whitelist takes back; a bad line of the alias file is
// logged with its number and the rest used.
TEST_F(NamesProgramTest, AliasesAndListsNameAndMarkCallsInTheLinesAndTheRows) {
  Write("ncidd.alias",
        "# the office\n"
        "alias NAME * = \"Dr Who\" if 0911111111\n"
        "alias NMBR \"broken = \"x\"\n"
        "alias LINE 02 = RECEPTION\n");
  Write("ncidd.blacklist", "0966 #= unwanted\n");
  Write("ncidd.whitelist", "^0966000\n");
  StartDevice();
  auto server = Start();
  LineClient client(io_, port_);
  ASSERT_GE(client.WaitForPrefix("300 "), 0) << Log();
  EXPECT_NE(Log().find("ncidd.alias:3: "), std::string::npos) << Log();

  const std::string named = Call(client, "2", "0911111111");
  EXPECT_NE(named.find("*LINE*RECEPTION*NMBR*0911111111*MESG*NONE*NAME*Dr Who*"), std::string::npos) << named;
  EXPECT_EQ(named.find("BLACKLISTED"), std::string::npos) << named;
  EXPECT_GE(client.WaitFor([](const std::string& l) { return l.starts_with("CIDINFO: *LINE*RECEPTION*RING*1*"); }), 0);
  EXPECT_GE(client.WaitFor([](const std::string& l) {
    return l.starts_with("END: ") && l.find("*LINE*RECEPTION*NMBR*0911111111*NAME*Dr Who*") != std::string::npos;
  }),
            0);

  const std::string marked = Call(client, "1", "0966123456");
  EXPECT_TRUE(marked.ends_with("*LINE*01*NMBR*0966123456*MESG*NONE*NAME*NO NAME*BLACKLISTED*YES*")) << marked;
  const std::string excepted = Call(client, "1", "0966000111");
  EXPECT_EQ(excepted.find("BLACKLISTED"), std::string::npos) << excepted;

  EXPECT_EQ(Query(Path("calls.db"), "SELECT number, name, label, blacklisted, ending FROM calls ORDER BY rowid"),
            (Rows{"0911111111|Dr Who|RECEPTION|0|missed", "0966123456||01|1|missed", "0966000111||01|0|missed"}));
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << Log();
}

// What an NCID client gets at connect: the stored calls as their log lines,
// named as they were stored, before its 300 line; after a restart too, and
// the calls another server's log brought; none for a client that asks for no
// log.
TEST_F(NamesProgramTest, ClientsGetTheStoredCallsAtConnectAfterARestartToo) {
  Write("ncidd.alias", "alias NAME * = \"Dr Who\" if 0911111111\n");
  StartDevice();
  auto server = Start();
  // A client's startup up to its 300 line, the call log's lines cut after
  // their first field.
  const auto startup = [&](const std::string& hello, std::string* whole = nullptr) {
    asio::io_context io;
    LineClient client(io, port_);
    if (!hello.empty()) client.Send(hello);
    const int end = client.WaitForPrefix("300 ");
    EXPECT_GE(end, 0) << Log();
    Rows log;
    for (int i = 0; i < end; ++i) {
      const std::string& l = client.lines()[static_cast<size_t>(i)];
      if (whole != nullptr) *whole += l + "\n";
      if (l.find("LOG: ") != std::string::npos || l.starts_with("25")) log.push_back(l.substr(0, l.find('*', 12)));
    }
    return log;
  };
  EXPECT_EQ(startup(""), (Rows{"252 Call log empty"}));
  {
    LineClient first(io_, port_);
    ASSERT_GE(first.WaitForPrefix("300 "), 0) << Log();
    Call(first, "1", "0911111111");
    Call(first, "2", "0922222222");
  }
  const Rows stored{"CIDLOG: *DATE", "ENDLOG: *HTYPE", "CIDLOG: *DATE", "ENDLOG: *HTYPE", "250 End of call log"};
  EXPECT_EQ(startup(""), stored);
  EXPECT_EQ(startup("HELLO: CMD: no_log\n"), (Rows{"251 Call log not sent"}));

  server->Signal(SIGTERM);
  ASSERT_EQ(server->Wait(), 0) << Log();
  fs::remove(Path("lineserver.log"));  // the next start's port is the new log's
  server = Start();
  std::string all;
  EXPECT_EQ(startup("", &all), stored);
  EXPECT_NE(all.find("*NMBR*0911111111*MESG*NONE*NAME*Dr Who*"), std::string::npos) << all;
  EXPECT_NE(all.find("*NMBR*0922222222*MESG*NONE*NAME*NO NAME*"), std::string::npos) << all;
  EXPECT_LT(all.find("0911111111"), all.find("0922222222")) << "oldest first: " << all;
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << Log();
}

// An NCID client's own dialog against the running server: it adds an alias
// and blacklists a caller through requests (the 210 line offers client
// jobs); the files change, and the next calls are named and marked.
TEST_F(NamesProgramTest, ClientRequestsChangeTheNamesOfTheNextCalls) {
  StartDevice();
  auto server = Start();
  LineClient client(io_, port_);
  ASSERT_GE(client.WaitForPrefix("300 "), 0) << Log();
  EXPECT_GE(client.WaitForPrefix("210 API 1.5 Feature Set 1 2 3"), 0);
  const auto ask = [&](const std::string& request) {
    const size_t from = client.lines().size();
    client.Send(request + "\n");
    const int end = client.WaitForPrefix("411 ", from);
    EXPECT_GE(end, 0) << request;
    return std::vector<std::string>(client.lines().begin() + static_cast<std::ptrdiff_t>(from),
                                    client.lines().begin() + std::max(end + 1, static_cast<int>(from)));
  };
  const auto added = ask("REQ: alias add \"0933333333&&Aunt May\" \"NAMEDEP&&NO NAME\"");
  ASSERT_GE(added.size(), 2u);
  EXPECT_EQ(added[0], "402 Start of data showing status of handled request");
  EXPECT_EQ(added[1], "RESP: Modified: ncidd.alias");
  EXPECT_EQ(ask("REQ: black add \"0944\" \"\"").at(1), "RESP: Modified: ncidd.blacklist");
  EXPECT_NE(ReadFile(Path("ncidd.alias")).find("0933333333"), std::string::npos);

  const std::string named = Call(client, "1", "0933333333");
  EXPECT_NE(named.find("*NMBR*0933333333*MESG*NONE*NAME*Aunt May*"), std::string::npos) << named;
  const std::string marked = Call(client, "1", "0944123456");
  EXPECT_TRUE(marked.ends_with("*BLACKLISTED*YES*")) << marked;
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << Log();
}

const char* const kCallLog =
    "CID: *DATE*03152026*TIME*0930*LINE*POTS*NMBR*4075551212*MESG*NONE*NAME*JOHN DOE*\n"
    "END: *HTYPE*BYE*DATE*03152026*TIME*0930*SCALL*03/15/2026 09:30:05*ECALL*03/15/2026 09:35:00*CTYPE*IN*"
    "LINE*POTS*NMBR*4075551212*NAME*JOHN DOE*\n"
    "OUT: *DATE*03152026*TIME*1000*LINE*POTS*NMBR*5551234*MESG*NONE*NAME*NO NAME*\n"
    "END: *HTYPE*BYE*DATE*03152026*TIME*1000*SCALL*03/15/2026 10:00:10*ECALL*03/15/2026 10:02:00*CTYPE*OUT*"
    "LINE*POTS*NMBR*5551234*NAME*NO NAME*\n"
    "HUP: *DATE*03152026*TIME*1100*LINE*POTS*NMBR*8005550000*MESG*NONE*NAME*TELEMARKETER*\n"
    "MSG: Food Ready ***DATE*03152026*TIME*1200*NAME*-*NMBR*-*LINE*-*MTYPE*IN*\n"
    "CID: *DATE*03152026*TIME*1300*LINE*POTS*NMBR*3215550000*MESG*NONE*NAME*ANN*\n";

// Another server's log into the history: each kind of line its row, the
// message its row; a second import adds nothing, and a later copy of the log
// that brings the END of a call completes it.
TEST_F(NamesProgramTest, ImportNcidTakesALogOnceAndCompletesItsCallsLater) {
  Write("cidcall.log", kCallLog);
  Write("ncidd.alias", "alias 3215550000 = \"Ann Other\"\nalias LINE POTS = HOME\n");
  Write("ncidd.blacklist", "TELEMARKETER\n^900\n");
  const std::vector<std::string> args{"import-ncid", Path("cidcall.log"),  Path("ncidd.alias"), Path("ncidd.blacklist"),
                                      "--history",   Path("calls.db"),     "--alias",           Path("our.alias"),
                                      "--blacklist", Path("our.blacklist")};
  std::string out;
  ASSERT_EQ(Run(args, &out), 0) << out;
  EXPECT_NE(out.find("4 calls and 1 messages"), std::string::npos) << out;
  const std::string rows =
      "SELECT direction, number, name, label, ending, blacklisted, log_type, source FROM calls ORDER BY first_sign";
  const Rows imported{"in|4075551212|JOHN DOE|POTS|answered|0|CID|import", "out|5551234||POTS|outgoing|0|OUT|import",
                      "in|8005550000|TELEMARKETER|POTS|missed|1|HUP|import",
                      "in|3215550000|ANN|POTS|unknown|0|CID|import"};
  EXPECT_EQ(Query(Path("calls.db"), rows), imported);
  EXPECT_EQ(Query(Path("calls.db"), "SELECT type, text, at, mtype FROM messages"),
            Rows{"MSG|Food Ready|2026-03-15 12:00:00|IN"});
  EXPECT_EQ(ReadFile(Path("our.alias")), "alias \"3215550000\" = \"Ann Other\"\nalias LINE \"POTS\" = \"HOME\"\n");
  EXPECT_EQ(ReadFile(Path("our.blacklist")), "TELEMARKETER\n^900\n");

  ASSERT_EQ(Run(args, &out), 0) << out;
  EXPECT_NE(out.find("0 added, 0 completed, 5 already there"), std::string::npos) << out;
  EXPECT_NE(out.find("0 added, 2 already there, 0 refused"), std::string::npos) << out;
  EXPECT_EQ(Query(Path("calls.db"), rows), imported);
  EXPECT_EQ(Query(Path("calls.db"), "SELECT count(*) FROM messages"), Rows{"1"});
  EXPECT_EQ(ReadFile(Path("our.blacklist")), "TELEMARKETER\n^900\n");

  Write("cidcall.log", std::string(kCallLog) +
                           "END: *HTYPE*CANCEL*DATE*03152026*TIME*1300*SCALL*03/15/2026 13:00:01*ECALL*03/15/2026 "
                           "13:00:30*CTYPE*IN*LINE*POTS*NMBR*3215550000*NAME*ANN*\n");
  ASSERT_EQ(Run({"import-ncid", Path("cidcall.log"), "--history", Path("calls.db")}, &out), 0) << out;
  EXPECT_NE(out.find("0 added, 1 completed, 4 already there"), std::string::npos) << out;
  EXPECT_EQ(Query(Path("calls.db"), "SELECT ending, ended FROM calls WHERE number = '3215550000'"),
            Rows{"missed|2026-03-15 13:00:30"});
  EXPECT_EQ(Query(Path("calls.db"), "PRAGMA integrity_check"), Rows{"ok"});
}

// What cannot be imported is said, with exit code 1, and the other files
// are still imported.
TEST_F(NamesProgramTest, ImportNcidSaysWhatItCannotTake) {
  Write("notes.txt", "shopping: milk\n");
  Write("cidcall.log", kCallLog);
  std::string out;
  EXPECT_EQ(
      Run({"import-ncid", Path("missing.log"), Path("notes.txt"), Path("cidcall.log"), "--history", Path("calls.db")},
          &out),
      1);
  EXPECT_NE(out.find(Path("missing.log") + ": "), std::string::npos) << out;
  EXPECT_NE(out.find(Path("notes.txt") + ": not a call log or an alias file"), std::string::npos) << out;
  EXPECT_EQ(Query(Path("calls.db"), "SELECT count(*) FROM calls"), Rows{"4"});
  EXPECT_EQ(Run({"import-ncid", "--history", Path("calls.db")}, &out), 2) << out;
}

// Contacts become aliases by number in the alias file beside the history,
// and the next call from one of them is named; a name with quotes, a '*' or
// control characters is made inert or left out, never written as it came.
TEST_F(NamesProgramTest, ContactsImportNamesTheNextCall) {
  Write("contacts.csv",
        "Name,Phone\r\n"
        "\"Ann \"\"Boss\"\" Smith\",0912 345 678\r\n"
        "\"Star*Man\",0933-000\r\n"
        "\"Evil\x1b[2JName\",0944\r\n"
        "\"Line\rEnd\",0955\r\n");
  std::string out;
  ASSERT_EQ(Run({"import-contacts", Path("contacts.csv"), "--history", Path("calls.db")}, &out), 0) << out;
  EXPECT_NE(out.find("3 numbers, 1 contacts skipped"), std::string::npos) << out;
  EXPECT_NE(out.find("3 added, 0 already there, 0 refused"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(Path("ncidd.alias")),
            "alias NAME * = \"Ann 'Boss' Smith\" if \"0912345678\"\n"
            "alias NAME * = \"Star_Man\" if \"0933000\"\n"
            "alias NAME * = \"Line End\" if \"0955\"\n");
  ASSERT_EQ(Run({"import-contacts", Path("contacts.csv"), "--history", Path("calls.db")}, &out), 0) << out;
  EXPECT_NE(out.find("0 added, 3 already there"), std::string::npos) << out;

  StartDevice();
  auto server = Start();
  LineClient client(io_, port_);
  ASSERT_GE(client.WaitForPrefix("300 "), 0) << Log();
  EXPECT_NE(Call(client, "3", "0912345678").find("*NAME*Ann 'Boss' Smith*"), std::string::npos);
  EXPECT_NE(Call(client, "3", "0933000").find("*NAME*Star_Man*"), std::string::npos);
  EXPECT_EQ(Query(Path("calls.db"), "SELECT name FROM calls ORDER BY rowid"), (Rows{"Ann 'Boss' Smith", "Star_Man"}));
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << Log();
}

}  // namespace
}  // namespace telo::test
