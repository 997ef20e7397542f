// The line server's live stream under many browsers:
//   http_stream_bench <lineserver> [streams] [calls]
// (200 streams and 50 calls unless given).
//
// Plays a device itself on a pseudo-terminal and starts the line server on
// it, opens `streams` live streams (GET /api/events) and reads each one's
// snapshot; then, one call at a time, writes a caller-ID frame with a
// number of its own and times the moment the last stream has read the
// call's "incoming" event carrying that number (median and worst), then
// ends the call and waits until every stream has read its end before the
// next one. The streams are read by one loop that polls without sleeping,
// as the NCID benchmark's clients are. The time holds the device's hop (the
// pseudo-terminal, the devices' thread) and the post to the network's loop.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "asio_boost.h"
#include <boost/asio.hpp>

#include "bench/line_server_process.h"

namespace {

using namespace bench;

struct Stream {
  Stream(asio::io_context& io, uint16_t port) : socket(io) {
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    socket.non_blocking(true);
  }
  // Takes what has arrived; false once the server closed the stream.
  bool Poll() {
    char chunk[16384];
    boost::system::error_code ec;
    const size_t n = socket.read_some(asio::buffer(chunk), ec);
    if (ec == asio::error::would_block) return true;
    if (ec) return false;
    text.append(chunk, n);
    return true;
  }
  bool Has(const std::string& what) const { return text.find(what) != std::string::npos; }
  asio::ip::tcp::socket socket;
  std::string text;
};

using Streams = std::vector<std::unique_ptr<Stream>>;

// Polls every stream until each holds `what`; the moment the last did.
Clock::time_point UntilAll(Streams& streams, const std::string& what) {
  const auto limit = Clock::now() + std::chrono::seconds(30);
  std::vector<bool> seen(streams.size(), false);
  size_t left = streams.size();
  Clock::time_point last{};
  while (left > 0) {
    if (Clock::now() > limit) Die("not every stream got " + what + " within 30 s");
    for (size_t i = 0; i < streams.size(); ++i) {
      if (seen[i]) continue;
      if (!streams[i]->Poll()) Die("a stream was closed");
      if (streams[i]->Has(what)) {
        seen[i] = true;
        --left;
        last = Clock::now();
      }
    }
  }
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: http_stream_bench <lineserver> [streams] [calls]\n");
    return 2;
  }
  const size_t count = argc > 2 ? std::stoul(argv[2]) : 200;
  const size_t calls = argc > 3 ? std::stoul(argv[3]) : 50;
  RaiseFileLimit();
  Device device;
  device.NonBlocking();
  LineServer server(argv[1], device, {"--no-relay"});
  const uint16_t port = server.Port("http listening");

  asio::io_context io;
  Streams streams;
  for (size_t i = 0; i < count; ++i) streams.push_back(std::make_unique<Stream>(io, port));
  UntilAll(streams, "event: snapshot");

  std::vector<double> times;
  for (size_t call = 0; call < calls; ++call) {
    for (auto& s : streams) s->text.clear();
    const std::string number = "0700" + std::to_string(100000 + call);
    const auto sent = Clock::now();
    device.Send("SS11" + number + "X");
    times.push_back(Ms(UntilAll(streams, "\"event_type\":\"incoming\",\"call_id\"") - sent));
    if (!std::all_of(streams.begin(), streams.end(), [&](const auto& s) { return s->Has(number); }))
      Die("an incoming event without its number");
    device.Send("SS13X");
    UntilAll(streams, "\"event_type\":\"missed\"");
    device.Answer(std::chrono::milliseconds(0));
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "live stream: %zu streams, %zu calls: caller-ID frame -> the incoming event at the last stream: "
      "median %.2f ms, worst %.2f ms (goal: at most 50 ms)\n",
      count, calls, times[times.size() / 2], times.back());
  return 0;
}
