// Remote kits through the line server's relay: relay_bench <lineserver> [kits]
//
// Plays a device itself on a pseudo-terminal, starts the line server on it
// and starts the kits (1 and 50 by default, or the given number): each is the
// kit's own core with the relay's remote ports, as the control and the
// library have them, hearing its port on the relay's thread. Then sends
// caller-ID frames one at a time: for each, the time from the frame's write
// at the device to the caller-ID event in each kit. Prints the median and the
// worst over every kit's events, and the median time to the last kit.

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/line_server_process.h"
#include "remote/remote_devices.h"
// After Asio (in remote_devices.h): see lib/asio.
#include "core/line_codes.h"
#include "core/port_events.h"
#include "core/queries.h"
#include "core/startup.h"

namespace {

using namespace bench;

struct NoLocalPorts final : telo::PortDiscovery {
  std::vector<std::string> QueryUsbSerialNames() override { return {}; }
  std::vector<std::string> ListSerialCommPorts() override { return {}; }
};

// One remote kit: its tables, its ports all remote, its events timed.
class Kit final : public telo::Notifier, public telo::PortFactory {
 public:
  Kit(asio::io_context& io, uint16_t port) : devices_(io, {{"127.0.0.1", port}}), tables_(clock_) {
    tables_.portFactory = this;
    tables_.portDiscovery = &discovery_;
    tables_.remote = &devices_;
    tables_.EventSink = this;
  }
  ~Kit() override {
    // Its port fails as the relay stops: that is no lost device to report.
    if (port_ != nullptr) port_->SetActivityHandler({});
    devices_.Stop();
  }

  std::unique_ptr<telo::Port> Create(const std::string& name) override { return devices_.Create(name); }

  void Start() {
    if (!telo::StartDevice(tables_) || telo::GetDeviceCount(tables_) != 1) Die("a kit found no remote device");
    // Heard on the relay's thread: nothing else touches these tables now.
    auto* port = port_ = dynamic_cast<telo::remote::RemotePort*>(telo::PortAt(tables_, 1));
    port->SetActivityHandler([this, port] {
      try {
        const std::string chars = port->ReadWaiting();
        if (!chars.empty()) telo::CharsArrived(tables_, 1, chars);
      } catch (const telo::Error&) {
        Die("a kit lost its device");
      }
    });
  }

  void OnDeviceEvent(int32_t, int32_t ItemID, std::string_view) override {
    if (ItemID != telo::kItemCallerId) return;
    const std::lock_guard lock(mutex_);
    events_.push_back(Clock::now());
  }
  std::vector<Clock::time_point> events() {
    const std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  telo::SteadyClock clock_;
  NoLocalPorts discovery_;
  telo::remote::RemoteDevices devices_;
  telo::Module tables_;
  telo::remote::RemotePort* port_ = nullptr;
  std::mutex mutex_;
  std::vector<Clock::time_point> events_;
};

void Measure(const std::string& program, size_t kitCount) {
  const int rounds = 100;
  Device device;
  device.NonBlocking();
  const LineServer server(program, device, {"--relay", "127.0.0.1:0"});
  const uint16_t port = server.Port("relay listening");

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread relay([&io] { io.run(); });
  std::vector<std::unique_ptr<Kit>> kits;
  for (size_t k = 0; k < kitCount; ++k) {
    kits.push_back(std::make_unique<Kit>(io, port));
    kits.back()->Start();
  }

  std::vector<double> each;  // every kit's event, every round
  std::vector<double> last;  // the last kit's, per round
  for (int r = 1; r <= rounds; ++r) {
    const auto sent = Clock::now();
    device.Send("SS11" + std::to_string(912000000 + r) + "X");
    Clock::time_point latest = sent;
    for (auto& kit : kits) {
      std::vector<Clock::time_point> events;
      while ((events = kit->events()).size() < static_cast<size_t>(r)) {
        if (Clock::now() - sent > std::chrono::seconds(5)) Die("round " + std::to_string(r) + " missed a kit");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      each.push_back(Ms(events.back() - sent));
      latest = std::max(latest, events.back());
    }
    last.push_back(Ms(latest - sent));
    device.Send("SS13X");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kits.clear();
  work.reset();
  io.stop();
  relay.join();

  std::sort(each.begin(), each.end());
  std::sort(last.begin(), last.end());
  std::printf(
      "%3zu kits: frame to caller-ID event  median %.2f ms, worst %.2f ms; to the last kit median %.2f ms"
      " (%d calls)\n",
      kitCount, each[each.size() / 2], each.back(), last[last.size() / 2], rounds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Die("usage: relay_bench <lineserver> [kits]");
  RaiseFileLimit();
  if (argc > 2) {
    Measure(argv[1], std::stoul(argv[2]));
  } else {
    Measure(argv[1], 1);
    Measure(argv[1], 50);
  }
  return 0;
}
