// A call's way to a webhook:
//   webhook_bench <lineserver> [rounds]
// Plays a device itself on a pseudo-terminal and starts the line server on
// it with a webhook to a receiver of this program on loopback, signed. Each
// round a caller-ID frame starts a call, timed from the frame's write to the
// moment the receiver has read the whole "incoming" POST; a hang-up frame
// then ends the call. Prints the median and the worst (goal: median at most
// 20 ms).

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "bench/line_server_process.h"
#include "receiver.h"

using bench::Clock;

int main(int argc, char** argv) {
  if (argc < 2) bench::Die("usage: webhook_bench <lineserver> [rounds]");
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
  if (rounds < 1) bench::Die("rounds must be at least 1");
  webhook_test::Receiver receiver;
  const auto secret = bench::fs::temp_directory_path() / ("webhook-bench-secret." + std::to_string(getpid()));
  std::ofstream(secret) << "bench secret\n";
  bench::Device device;
  device.NonBlocking();
  std::vector<double> ms;
  {
    bench::LineServer server(argv[1], device,
                             {"--no-relay", "--webhook", receiver.Url(), "--webhook-events", "incoming",
                              "--webhook-secret-file", secret.string()});
    for (int r = 1; r <= rounds; ++r) {
      const auto sent = Clock::now();
      device.Send("SS11" + std::to_string(5550000 + r) + "X");
      if (!receiver.WaitFor(static_cast<size_t>(r), std::chrono::seconds(10)))
        bench::Die("call " + std::to_string(r) + " did not reach the receiver: " + bench::ReadFile(server.log()));
      ms.push_back(std::chrono::duration<double, std::milli>(receiver.Requests().back().at - sent).count());
      device.Send("SS140X");
      // The call ends before the next one starts: its line is idle again
      // once the server has read the hang-up, which a drained device shows.
      device.Answer(std::chrono::milliseconds(5));
    }
  }
  bench::fs::remove(secret);
  std::sort(ms.begin(), ms.end());
  std::printf(
      "device frame to webhook receiver (POST, signed), %d calls: median %.2f ms, worst %.2f ms (goal: median <= 20 "
      "ms)\n",
      rounds, ms[ms.size() / 2], ms.back());
  return 0;
}
