// The history as a user runs it: the line server program against the device
// simulator, killed in the middle of calls, restarted, refused a file it
// cannot use, and exported.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "history_test_support.h"
#include "line_client.h"
#include "processes.h"
#include "program_bench.h"

namespace telo::test {
namespace {

namespace fs = std::filesystem;
using history::test::Query;

class HistoryProgramTest : public ProgramBench {
 protected:
  void SetUp() override { StartDevice(); }

  std::vector<std::string> Args(const std::string& log) const {
    return {TELO_LINESERVER, "--listen", "127.0.0.1:0", "--no-relay",     "--device", Path("dev1"),
            "--log",         Path(log),  "--history",   Path("calls.db"), "--http",   "127.0.0.1:0"};
  }
  // Starts the server; waits until it listens and has its device.
  std::unique_ptr<Process> Start() {
    fs::remove(Path("lineserver.log"));
    return StartServer(Args("lineserver.log"));
  }
};

std::string NumberOf(const std::string& line) {
  std::smatch m;
  return std::regex_search(line, m, std::regex("\\*NMBR\\*([^*]*)\\*")) ? m[1].str() : "";
}

// Killed with SIGKILL while calls come and go on four lines: every call
// whose END a client received is in the file, finished, and the file is
// sound; the call in progress is closed as cut at the next start.
TEST_F(HistoryProgramTest, KillNineMidBurstLosesNoFinishedCall) {
  auto server = Start();
  LineClient client(io_, port_);
  ASSERT_GE(client.WaitForPrefix("300 "), 0) << Log();
  // A call that is still in progress at the kill.
  devsim_->Send("1.4 callerid 0911111111");
  devsim_->Send("1.4 ring");
  devsim_->Send("1.4 offhook");
  ASSERT_GE(client.WaitForPrefix("CID: "), 0) << Log();

  std::atomic<bool> stop{false};
  std::thread burst([&] {
    for (int i = 0; i < 400 && !stop; ++i) {
      const std::string line = "1." + std::to_string(1 + i % 3);
      devsim_->Send(line + " callerid 09000" + std::to_string(10000 + i));
      devsim_->Send(line + " ring");
      devsim_->Send(line + " ringstop");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const int ends = client.WaitFor([&](const std::string&) {
    return std::count_if(client.lines().begin(), client.lines().end(),
                         [](const std::string& l) { return l.starts_with("END: "); }) >= 30;
  });
  server->Signal(SIGKILL);
  stop = true;
  burst.join();
  ASSERT_GE(ends, 0) << Log();
  ASSERT_TRUE(client.WaitClosed());
  ASSERT_EQ(server->Wait(), 128 + SIGKILL);

  EXPECT_EQ(Query(Path("calls.db"), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  std::set<std::string> stored;
  for (const std::string& row : Query(Path("calls.db"), "SELECT number FROM calls WHERE ending = 'missed'"))
    stored.insert(row);
  size_t told = 0;
  for (const std::string& line : client.lines()) {
    if (!line.starts_with("END: ")) continue;
    ++told;
    EXPECT_TRUE(stored.count(NumberOf(line))) << line;
  }
  EXPECT_GE(told, 30u);
  EXPECT_EQ(Query(Path("calls.db"), "SELECT ending FROM calls WHERE number = '0911111111'"),
            std::vector<std::string>{"in progress"});

  server = Start();
  EXPECT_NE(Log().find("left unfinished closed as cut"), std::string::npos) << Log();
  EXPECT_EQ(Query(Path("calls.db"), "SELECT count(*) FROM calls WHERE ending = 'in progress'"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(Query(Path("calls.db"), "SELECT ending FROM calls WHERE number = '0911111111'"),
            std::vector<std::string>{"cut"});
}

// A file it cannot use stops the program at start with 1, the file and the
// reason in its log: a second server on the same file, a file that is no
// database.
TEST_F(HistoryProgramTest, AnUnusableFileStopsTheStart) {
  auto first = Start();
  Process second(Args("second.log"), Path("second.out"));
  EXPECT_EQ(second.Wait(), 1) << Log("second.log");
  EXPECT_NE(Log("second.log").find("history: " + Path("calls.db") + ": in use by another line server"),
            std::string::npos)
      << Log("second.log");
  first->Signal(SIGTERM);
  ASSERT_EQ(first->Wait(), 0) << Log();

  fs::resize_file(Path("calls.db"), 0);
  { std::ofstream(Path("calls.db")) << std::string(4096, 'x'); }
  fs::remove(Path("calls.db-wal"));
  Process broken(Args("broken.log"), Path("broken.out"));
  EXPECT_EQ(broken.Wait(), 1) << Log("broken.log");
  EXPECT_NE(Log("broken.log").find(Path("calls.db") + ": file is not a database"), std::string::npos)
      << Log("broken.log");
  EXPECT_EQ(Log("broken.log").find("listening on"), std::string::npos) << Log("broken.log");
}

// export --csv reads the history while the server runs.
TEST_F(HistoryProgramTest, ExportWritesTheCallsAsCsv) {
  auto server = Start();
  LineClient client(io_, port_);
  ASSERT_GE(client.WaitForPrefix("300 "), 0) << Log();
  devsim_->Send("1.2 callerid 0912345678");
  devsim_->Send("1.2 ring");
  devsim_->Send("1.2 ringstop");
  ASSERT_GE(client.WaitForPrefix("END: "), 0) << Log();
  Process exporter({TELO_LINESERVER, "export", "--csv", "--history", Path("calls.db")}, Path("export.csv"));
  ASSERT_EQ(exporter.Wait(), 0) << exporter.Output();
  const std::string csv = exporter.Output();
  EXPECT_TRUE(csv.starts_with("id,direction,number,name,line,label,")) << csv;
  EXPECT_TRUE(std::regex_search(csv, std::regex("\r\n[0-9a-f-]{36},in,0912345678,,2,02,PK-1,2,,1,[0-9: -]+,,"
                                                "[0-9: -]+,,[0-9]+,0,missed,0,0,device\r\n$")))
      << csv;
}

}  // namespace
}  // namespace telo::test
