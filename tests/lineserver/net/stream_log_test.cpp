#include "stream_log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace telo::lineserver {
namespace {

namespace fs = std::filesystem;

class StreamLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("stream_log_test." + std::to_string(::getpid()) + "." +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The local date and time to the minute, as the log's prefix begins.
  static std::string Minute() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
  }

  fs::path dir_;
};

const std::regex kStamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*)$)");

TEST_F(StreamLogTest, AppendsStampedLinesFlushedAtOnce) {
  const fs::path file = dir_ / "server.log";
  std::ofstream(file) << "an older line\n";
  StreamLog log(file);
  const std::string before = Minute();
  log.Write("client 127.0.0.1:5000 connected (1 client)");
  const std::string after = Minute();
  // Read while the log is still open: the line is in the file already.
  const auto lines = Lines(Read(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "an older line");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m, kStamped)) << lines[1];
  EXPECT_EQ(m[1], "client 127.0.0.1:5000 connected (1 client)");
  EXPECT_TRUE(lines[1].starts_with(before) || lines[1].starts_with(after)) << lines[1] << " vs " << before;

  log.Write("second");
  EXPECT_EQ(Lines(Read(file)).size(), 3u);
}

TEST_F(StreamLogTest, AFileThatCannotBeOpenedIsAClearError) {
  const fs::path missing = dir_ / "no such folder" / "server.log";
  try {
    StreamLog log(missing);
    ADD_FAILURE() << "opened " << missing;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot open the log file \"" + missing.string() + "\": No such file or directory");
  }
}

TEST_F(StreamLogTest, ControlCharactersCannotSplitOrForgeALine) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"two\nlines", "two\\nlines"},
      {"fake\r\n2026-01-01 00:00:00.000 client refused", "fake\\r\\n2026-01-01 00:00:00.000 client refused"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"tab\there", "tab\\x09here"},
      {"del\x7f", "del\\x7f"},
      {"M\xc3\xbcller", "M\xc3\xbcller"},
  };
  for (const Case& c : cases) {
    const std::string text = StreamLog::Format(c.in);
    ASSERT_TRUE(text.ends_with("\n")) << text;
    std::smatch m;
    const std::string line = text.substr(0, text.size() - 1);
    ASSERT_TRUE(std::regex_match(line, m, kStamped)) << line;
    EXPECT_EQ(m[1], c.out);
  }
}

TEST_F(StreamLogTest, LinesOfManyThreadsStayWhole) {
  const fs::path file = dir_ / "threads.log";
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  {
    StreamLog log(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&log, t] {
        const std::string body(150, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i)
          log.Write("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + body);
      });
    for (auto& thread : threads) thread.join();
  }
  const auto lines = Lines(Read(file));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  const std::regex shape(R"(^thread (\d) line (\d+) ([a-h])\3{149}$)");
  for (const std::string& line : lines) {
    std::smatch stamped;
    ASSERT_TRUE(std::regex_match(line, stamped, kStamped)) << line;
    const std::string body = stamped[1];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(body, m, shape)) << line;
    const int t = std::stoi(m[1]);
    EXPECT_EQ(m[3], std::string(1, static_cast<char>('a' + t)));
    EXPECT_EQ(std::stoi(m[2]), next[t]++) << "thread " << t << "'s lines out of order";
  }
}

TEST_F(StreamLogTest, WithoutAFileItWritesToStandardError) {
  const fs::path file = dir_ / "stderr.txt";
  std::fflush(stderr);
  const int saved = ::dup(2);
  ASSERT_GE(saved, 0);
  std::FILE* redirect = std::fopen(file.c_str(), "w");
  ASSERT_NE(redirect, nullptr);
  ::dup2(::fileno(redirect), 2);
  {
    StreamLog log;
    log.Write("to standard error");
  }
  ::dup2(saved, 2);
  ::close(saved);
  std::fclose(redirect);
  const auto lines = Lines(Read(file));
  ASSERT_EQ(lines.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kStamped)) << lines[0];
  EXPECT_EQ(m[1], "to standard error");
}

}  // namespace
}  // namespace telo::lineserver
