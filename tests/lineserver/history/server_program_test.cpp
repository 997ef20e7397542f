// The NCID server's wiring as a user runs it: the line server program with
// its history and names' files, against the device simulator, with raw
// clients and a raw gateway: gateway calls named, marked, stored and logged
// as the devices' calls are; clients' messages stored and in the log; REQ:
// REREAD; the OPT: lines; SIGHUP reading the names' files again.

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "history_test_support.h"
#include "line_client.h"
#include "processes.h"
#include "program_bench.h"

namespace telo::test {
namespace {

namespace fs = std::filesystem;
using history::test::Query;
using Rows = std::vector<std::string>;

class ServerProgramTest : public ProgramBench {
 protected:
  void Write(const std::string& name, const std::string& text) const { std::ofstream(Path(name)) << text; }

  std::unique_ptr<Process> Start() {
    return StartServer({TELO_LINESERVER, "--listen", "127.0.0.1:0", "--no-relay", "--http", "127.0.0.1:0", "--device",
                        Path("dev1"), "--log", Path("lineserver.log"), "--history", Path("calls.db")});
  }
  // A missed call on the device's line 1; its CID line as `client` got it.
  std::string DeviceCall(LineClient& client, const std::string& number) {
    const size_t from = client.lines().size();
    devsim_->Send("1.1 callerid " + number);
    devsim_->Send("1.1 ring");
    devsim_->Send("1.1 ringstop");
    const int cid = client.WaitForPrefix("CID: ", from);
    EXPECT_GE(client.WaitForPrefix("END: ", from), 0) << Log();
    return cid < 0 ? "" : client.lines()[static_cast<size_t>(cid)];
  }
  // What a client gets after its 200 and 210 lines, through its 300 line.
  Rows Startup() {
    asio::io_context io;
    LineClient client(io, port_);
    client.Send("\n");  // a keep-alive ends the wait for HELLO lines
    const int end = client.WaitForPrefix("300 ");
    EXPECT_GE(end, 0) << Log();
    return Rows(client.lines().begin() + 2, client.lines().begin() + std::max(end + 1, 2));
  }
  // Waits until the log has `text`.
  bool LogShows(const std::string& text) {
    return WaitFor([&] { return Log().find(text) != std::string::npos; });
  }
};

// The first field of each line: what kind of line it is and of what call.
Rows Kinds(const Rows& lines) {
  Rows kinds;
  for (const std::string& l : lines) kinds.push_back(l.substr(0, l.find('*')));
  return kinds;
}

// A gateway's calls are the call model's like the devices' own: the alias
// file names the caller and the gateway's line, the blacklist marks one,
// every client hears them as CID and END lines, the history stores them as
// the gateway's, and the next client has them in its call log.
TEST_F(ServerProgramTest, GatewayCallsAreNamedMarkedStoredAndLogged) {
  Write("ncidd.alias", "alias NAME * = \"Dr Who\" if 0911111111\nalias LINE VOIP = \"SIP\"\n");
  Write("ncidd.blacklist", "0966\n");
  StartDevice();
  auto server = Start();
  LineClient client(io_, port_);
  LineClient gateway(io_, port_);
  client.Send("\n");  // ends the wait for HELLO lines
  ASSERT_GE(client.WaitForPrefix("300 "), 0) << Log();
  ASSERT_GE(gateway.WaitForPrefix("210 "), 0) << Log();
  gateway.Send("HELLO: IDENT: gateway sip 1.0\nHELLO: CMD: no_log\n");
  gateway.Send("CALL: ###DATE01020904...CALLIN...LINEVOIP...NMBR0911111111...NAMEWHO IS IT+++\n");
  const int named = client.WaitForPrefix("CID: ");
  ASSERT_GE(named, 0) << Log();
  EXPECT_TRUE(client.lines()[static_cast<size_t>(named)].ends_with("*LINE*SIP*NMBR*0911111111*MESG*NONE*NAME*Dr Who*"))
      << client.lines()[static_cast<size_t>(named)];
  gateway.Send(
      "CALLINFO: ###BYE...DATE01020904...SCALL01/02/2027 09:04:10...ECALL01/02/2027 09:05:40...CALLIN...LINEVOIP..."
      "NMBR0911111111...NAMEWHO IS IT+++\n");
  const int ended = client.WaitForPrefix("END: ");
  ASSERT_GE(ended, 0) << Log();
  EXPECT_NE(client.lines()[static_cast<size_t>(ended)].find("*HTYPE*BYE*"), std::string::npos);
  EXPECT_NE(client.lines()[static_cast<size_t>(ended)].find("*LINE*SIP*NMBR*0911111111*NAME*Dr Who*"),
            std::string::npos)
      << client.lines()[static_cast<size_t>(ended)];

  const size_t from = client.lines().size();
  gateway.Send("CALL: ###DATE01020910...CALLIN...LINEVOIP...NMBR0966123456...NAMESPAMMER+++\n");
  const int marked = client.WaitForPrefix("CID: ", from);
  ASSERT_GE(marked, 0) << Log();
  EXPECT_TRUE(client.lines()[static_cast<size_t>(marked)].ends_with("*NAME*SPAMMER*BLACKLISTED*YES*"))
      << client.lines()[static_cast<size_t>(marked)];
  gateway.Send("CALLINFO: ###CANCEL...CALLIN...LINEVOIP...NMBR0966123456+++\n");
  ASSERT_GE(client.WaitForPrefix("END: ", from), 0) << Log();

  EXPECT_EQ(Query(Path("calls.db"),
                  "SELECT number, name, label, blacklisted, ending, talk_seconds, source, answer IS NOT NULL"
                  " FROM calls ORDER BY rowid"),
            (Rows{"0911111111|Dr Who|SIP|0|answered|90|gateway|1", "0966123456|SPAMMER|SIP|1|missed|0|gateway|0"}));
  const Rows log = Startup();
  EXPECT_EQ(Kinds(log), (Rows{"CIDLOG: ", "ENDLOG: ", "CIDLOG: ", "ENDLOG: ", "250 End of call log", "OPT: regex-0",
                              "300 End of connection startup"}));
  EXPECT_TRUE(log[0].ends_with("*LINE*SIP*NMBR*0911111111*MESG*NONE*NAME*Dr Who*")) << log[0];
  EXPECT_TRUE(log[2].ends_with("*NMBR*0966123456*MESG*NONE*NAME*SPAMMER*BLACKLISTED*YES*")) << log[2];
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << Log();
}

// A client's MSG: line goes to every client and into the history; the call
// log has it as a MSGLOG: line in its place among the calls, after a restart
// too, and REQ: REREAD sends that log again through its OPT: and 300 lines.
TEST_F(ServerProgramTest, MessagesAreStoredAndLoggedInTheirPlaceAndRereadSendsTheLog) {
  StartDevice();
  auto server = Start();
  {
    asio::io_context io;  // its clients' handlers go with it
    LineClient client(io, port_);
    LineClient other(io, port_);
    client.Send("\n");  // ends the wait for HELLO lines
    ASSERT_GE(client.WaitForPrefix("300 "), 0) << Log();
    other.Send("\n");  // ends the wait for HELLO lines
    ASSERT_GE(other.WaitForPrefix("300 "), 0) << Log();
    client.Send("MSG: lunch is ready###NAME*Ann*\n");
    ASSERT_GE(other.WaitForPrefix("MSG: lunch is ready ***DATE*"), 0) << Log();
    DeviceCall(client, "0922222222");
    // The next message a second later than the call began, so that time
    // alone orders them.
    const std::time_t ended = std::time(nullptr);
    ASSERT_TRUE(WaitFor([&] { return std::time(nullptr) != ended; }));
    client.Send("MSG: call Bob back\n");
    ASSERT_GE(other.WaitForPrefix("MSG: call Bob back ***DATE*"), 0) << Log();
  }
  EXPECT_TRUE(WaitFor([&] { return Query(Path("calls.db"), "SELECT count(*) FROM messages") == Rows{"2"}; }));
  EXPECT_EQ(Query(Path("calls.db"), "SELECT type, text, name, number, line, mtype FROM messages ORDER BY id"),
            (Rows{"MSG|lunch is ready|Ann|||-", "MSG|call Bob back||||-"}));
  const Rows logged{"MSGLOG: lunch is ready ",
                    "CIDLOG: ",
                    "ENDLOG: ",
                    "MSGLOG: call Bob back ",
                    "250 End of call log",
                    "OPT: regex-0",
                    "300 End of connection startup"};
  EXPECT_EQ(Kinds(Startup()), logged);

  server->Signal(SIGTERM);
  ASSERT_EQ(server->Wait(), 0) << Log();
  fs::remove(Path("lineserver.log"));  // the next start's port is the new log's
  server = Start();
  const Rows startup = Startup();
  EXPECT_EQ(Kinds(startup), logged);
  EXPECT_TRUE(startup[0].ends_with("*NAME*Ann*NMBR*NO-NUMBER*LINE*NO-LINE*MTYPE*-*")) << startup[0];

  LineClient client(io_, port_);
  client.Send("\n");  // ends the wait for HELLO lines
  ASSERT_GE(client.WaitForPrefix("300 "), 0) << Log();
  const size_t from = client.lines().size();
  client.Send("REQ: REREAD\n");
  ASSERT_GE(client.WaitForPrefix("300 ", from), 0) << Log();
  EXPECT_EQ(Rows(client.lines().begin() + static_cast<std::ptrdiff_t>(from), client.lines().end()), startup);
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << Log();
}

// The options at connect: regex-0 (the names' entries are simple
// expressions) and no hangup-X, the devices only listening; without names'
// files no option at all.
TEST_F(ServerProgramTest, OptionLinesAtConnect) {
  StartDevice();
  auto server = Start();
  const Rows withNames = Startup();
  EXPECT_EQ(withNames, (Rows{"252 Call log empty", "OPT: regex-0", "300 End of connection startup"}));
  server->Signal(SIGTERM);
  ASSERT_EQ(server->Wait(), 0) << Log();
  fs::remove(Path("lineserver.log"));
  server = StartServer({TELO_LINESERVER, "--listen", "127.0.0.1:0", "--no-relay", "--http", "127.0.0.1:0", "--device",
                        Path("dev1"), "--log", Path("lineserver.log"), "--no-history"});
  EXPECT_EQ(Startup(), (Rows{"251 Call log not sent", "300 End of connection startup"}));
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << Log();
}

// SIGHUP reads the alias file again, as an NCID server does, and the server
// goes on: the next call is named by the changed file; a file that cannot
// be read then keeps the aliases in use, and the log says why.
TEST_F(ServerProgramTest, SighupReadsTheNamesFilesAgainAndABrokenOneKeepsTheTables) {
  Write("ncidd.alias", "alias NAME * = \"Ann\" if 0911111111\n");
  StartDevice();
  auto server = Start();
  LineClient client(io_, port_);
  client.Send("\n");  // ends the wait for HELLO lines
  ASSERT_GE(client.WaitForPrefix("300 "), 0) << Log();
  EXPECT_TRUE(DeviceCall(client, "0911111111").ends_with("*NAME*Ann*"));

  Write("ncidd.alias", "alias NAME * = \"Bob\" if 0911111111\n");
  server->Signal(SIGHUP);
  ASSERT_TRUE(LogShows("names read again: 1 aliases")) << Log();
  EXPECT_TRUE(DeviceCall(client, "0911111111").ends_with("*NAME*Bob*"));

  fs::remove(Path("ncidd.alias"));
  fs::create_directory(Path("ncidd.alias"));
  server->Signal(SIGHUP);
  ASSERT_TRUE(LogShows("(the alias file in use is kept)")) << Log();
  EXPECT_NE(Log().find("ncidd.alias: not a file"), std::string::npos) << Log();
  EXPECT_TRUE(DeviceCall(client, "0911111111").ends_with("*NAME*Bob*"));
  EXPECT_EQ(Log().find("stopping"), std::string::npos) << Log();
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << Log();
}

// An orderly stop ends the calls in progress, a device's and a gateway's, as
// cut: the clients get their END lines before the connection closes, the
// history has them ended, and the next start finds none unfinished.
TEST_F(ServerProgramTest, AnOrderlyStopEndsTheCallsInProgressAsCut) {
  StartDevice();
  auto server = Start();
  LineClient client(io_, port_);
  client.Send("\n");  // ends the wait for HELLO lines
  ASSERT_GE(client.WaitForPrefix("300 "), 0) << Log();
  devsim_->Send("1.2 callerid 0922222222");
  devsim_->Send("1.2 ring");
  client.Send("CALL: ###CALLIN...LINEVOIP...NMBR0933333333+++\n");
  ASSERT_TRUE(client.WaitFor([](const std::string& l) { return l.find("*NMBR*0922222222*") != std::string::npos; }) >=
              0)
      << Log();
  ASSERT_TRUE(client.WaitFor([](const std::string& l) { return l.find("*NMBR*0933333333*") != std::string::npos; }) >=
              0)
      << Log();
  server->Signal(SIGTERM);
  ASSERT_TRUE(client.WaitClosed()) << Log();
  EXPECT_EQ(server->Wait(), 0) << Log();
  Rows ends;
  for (const std::string& l : client.lines())
    if (l.starts_with("END: ")) ends.push_back(l.substr(l.find("*CTYPE*")));
  EXPECT_EQ(ends, (Rows{"*CTYPE*IN*LINE*02*NMBR*0922222222*NAME*NO NAME*",
                        "*CTYPE*IN*LINE*VOIP*NMBR*0933333333*NAME*NO NAME*"}));
  EXPECT_EQ(Query(Path("calls.db"), "SELECT number, ending, ended IS NOT NULL, source FROM calls ORDER BY number"),
            (Rows{"0922222222|cut|1|device", "0933333333|cut|1|gateway"}));
  fs::remove(Path("lineserver.log"));
  server = Start();
  EXPECT_EQ(Log().find("left unfinished"), std::string::npos) << Log();
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << Log();
}

}  // namespace
}  // namespace telo::test
