#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "http_bench.h"

namespace telo::lineserver::http::testing {
namespace {

// A thousand browsers' streams and each end of them are two thousand
// descriptors in this one process.
bool EnoughDescriptors() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  if (files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  return getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur >= 2200;
}

// The cap on live streams: each of a thousand gets its snapshot and every
// event; one more is answered 503 and closed, and the server still answers
// everything else.
TEST(HttpStreams, AThousandStreamsThenTheNextIsTurnedAway) {
  if (!EnoughDescriptors()) GTEST_SKIP() << "fewer than 2200 descriptors allowed";
  HttpBench bench;
  ASSERT_TRUE(bench.started);
  std::vector<std::unique_ptr<Connection>> streams;
  for (int i = 0; i < 1000; ++i) {
    streams.push_back(std::make_unique<Connection>(bench.port));
    streams.back()->Send("GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  }
  for (auto& s : streams) ASSERT_TRUE(s->NextEvent().starts_with("snapshot\n"));
  ASSERT_TRUE(WaitFor([&] { return bench.server.StreamCount() == 1000; }));

  Connection extra(bench.port);
  extra.Send("GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  const std::string refused = extra.ReadAll();
  EXPECT_EQ(StatusOf(refused), 503) << refused;
  EXPECT_EQ(bench.server.StreamCount(), 1000u);
  EXPECT_EQ(StatusOf(bench.Get("/api/lines")), 200);

  bench.Frames(0, 2, "SS121X");
  for (auto& s : streams) {
    const std::string event = s->NextEvent();
    ASSERT_TRUE(event.starts_with("line\n")) << event;
    EXPECT_NE(event.find("\"line\":5"), std::string::npos) << event;
  }
  // One leaves: the next browser is let in.
  streams.front()->socket().close();
  ASSERT_TRUE(WaitFor([&] { return bench.server.StreamCount() == 999; }));
  Connection next(bench.port);
  next.Send("GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_TRUE(next.NextEvent().starts_with("snapshot\n"));
}

}  // namespace
}  // namespace telo::lineserver::http::testing
