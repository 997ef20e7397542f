#include "relay/relay_server.h"

#include "net/line_connection.h"
#include "remote/relay_protocol.h"

#include "asio_boost.h"
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <deque>
#include <set>
#include <vector>

namespace telo::lineserver {
namespace {

using asio::ip::tcp;
using relay::Kind;
using relay::Message;

constexpr int kSendBuffer = 64 * 1024;

std::string Kits(size_t n) { return std::to_string(n) + (n == 1 ? " kit" : " kits"); }

SharedLine Line(const Message& message) { return std::make_shared<const std::string>(relay::Encode(message)); }

Message Numbered(Kind kind, int32_t device, std::string bytes = {}) {
  Message message;
  message.kind = kind;
  message.device = device;
  message.bytes = std::move(bytes);
  return message;
}

// What `device` sent, or the server's answer for it: as many DATA lines as
// its pieces need, so that each stays within the line limit.
std::vector<SharedLine> DataLines(int32_t device, std::string_view chars) {
  std::vector<SharedLine> lines;
  for (size_t at = 0; at < chars.size(); at += relay::kMaxPiece)
    lines.push_back(Line(Numbered(Kind::kData, device, std::string(chars.substr(at, relay::kMaxPiece)))));
  return lines;
}

// A refusal echoes the command, or as much of it as one line carries: the
// commands the server takes are a few bytes, and a longer one is refused
// whatever its end.
Message Refused(int32_t device, std::string_view command) {
  return Numbered(Kind::kRefused, device, std::string(command.substr(0, relay::kMaxPiece)));
}

Message DeviceLine(int32_t device, bool up) {
  Message message = Numbered(Kind::kDevice, device);
  message.up = up;
  return message;
}

bool IsCodeWrite(std::string_view command) {
  static constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  return command.size() == 5 && command.starts_with("EE") && kHexDigits.find(command[2]) != std::string_view::npos &&
         command[4] == 'X';
}

}  // namespace

class Kit;

struct RelayServer::Impl : std::enable_shared_from_this<RelayServer::Impl> {
  // Commands on their way to one device, one at a time with the gap
  // between them.
  struct DeviceQueue {
    explicit DeviceQueue(asio::io_context& io) : gap(io) {}
    struct Command {
      std::weak_ptr<Kit> kit;
      std::string bytes;
    };
    std::deque<Command> waiting;
    asio::steady_timer gap;
    bool busy = false;  // a command is being written, or its gap runs
  };

  Impl(asio::io_context& io, RelayOptions options, DeviceCommands& commands, EventLog& log)
      : io(io), options(std::move(options)), commands(commands), log(log), listeners(io, log, "relay kit", "relay ") {}

  void Start();
  void Stop();
  void Devices(std::vector<RelayDevice> next);
  void Data(int32_t device, std::string_view chars);
  void Admit(tcp::socket socket, std::string peer, ConnectionSlot slot);
  void Remove(const Kit* kit, std::string_view reason);
  void Broadcast(const SharedLine& line);
  // A kit's SEND.
  void Command(const std::shared_ptr<Kit>& kit, int32_t device, std::string bytes);
  void ToDevice(const std::shared_ptr<Kit>& kit, int32_t device, std::string bytes);
  void WriteNext(int32_t device);

  const RelayDevice* Known(int32_t device) const {
    return device >= 1 && static_cast<size_t>(device) <= devices.size() ? &devices[device - 1] : nullptr;
  }

  asio::io_context& io;
  const RelayOptions options;
  DeviceCommands& commands;
  EventLog& log;
  TcpListeners listeners;
  ConnectionSet<Kit> kits;
  std::vector<RelayDevice> devices;
  std::vector<std::unique_ptr<DeviceQueue>> queues;  // by device - 1, grows with `devices`
  bool running = false;
};

// One kit's connection: lines from the kit are cut and acted on one by one.
class Kit final : public LineConnection {
 public:
  Kit(std::shared_ptr<RelayServer::Impl> server, tcp::socket socket, std::string peer, ConnectionSlot slot)
      : LineConnection(std::move(socket), std::move(peer), std::move(slot), server->options.kitQueueLines, "kit"),
        server_(std::move(server)) {}

  // Queues a line for this kit; closes it when it is too far behind.
  void Send(const SharedLine& line) {
    if (!Queue(line)) Close(TooSlow());
  }
  void Send(const Message& message) { Send(Line(message)); }
  void SendData(int32_t device, std::string_view chars) {
    for (const SharedLine& line : DataLines(device, chars)) Send(line);
  }

  // Devices whose code this kit wrote since its last code request to them:
  // its next request goes to the device, whose answer shows what it
  // stored.
  std::set<int32_t> codeWritten;
  bool refusalLogged = false;

 private:
  bool Consume(std::string_view chars) override {
    std::string line;
    try {
      reader_.Append(chars);
      while (!closed() && reader_.Next(line)) {
        const Message message = relay::Decode(line);
        if (message.kind == Kind::kSend) {
          server_->Command(std::static_pointer_cast<Kit>(shared_from_this()), message.device, message.bytes);
        } else if (message.kind != Kind::kUnknown) {
          // A verb of the server's, sent by a kit: not a kit at all.
          throw relay::ProtocolError("a server's line from a kit: " + line.substr(0, 64));
        }
        // A verb of a later version is ignored, as kits ignore the server's.
      }
    } catch (const relay::ProtocolError& e) {
      Close(std::string("protocol error: ") + e.what());
    }
    return !closed();
  }

  void OnClosed(std::string_view reason) override { server_->Remove(this, reason); }

  std::shared_ptr<RelayServer::Impl> server_;
  relay::LineReader reader_;
};

void RelayServer::Impl::Start() {
  if (running) return;
  std::vector<tcp::endpoint> wanted = options.listen;
  if (wanted.empty()) wanted.emplace_back(asio::ip::address_v4::any(), relay::kDefaultPort);
  listeners.Open(wanted);
  running = true;
  listeners.Accept(options.allow, options.limits,
                   [self = shared_from_this()](tcp::socket socket, std::string peer, ConnectionSlot slot) {
                     self->Admit(std::move(socket), std::move(peer), std::move(slot));
                   });
}

void RelayServer::Impl::Stop() {
  if (!running) return;
  running = false;
  listeners.Close();
  for (auto& queue : queues) {
    queue->gap.cancel();
    queue->waiting.clear();
  }
  const auto closing = kits.TakeAll();
  for (const auto& kit : closing) kit->Shutdown();
  log.Write("relay stopped" + (closing.empty() ? std::string() : ", " + Kits(closing.size()) + " disconnected"));
}

void RelayServer::Impl::Admit(tcp::socket socket, std::string peer, ConnectionSlot slot) {
  // Device characters are a trickle (9600 baud at most per device): a
  // modest send buffer holds minutes of them, and a kit that stopped
  // reading is found out after that much.
  boost::system::error_code ec;
  socket.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ec);
  auto kit = std::make_shared<Kit>(shared_from_this(), std::move(socket), peer, std::move(slot));
  kits.Add(kit);
  log.WriteRepeatable("relay kit connected", "relay kit " + peer + " connected (" + Kits(kits.size()) + ")");
  Message hello;
  hello.kind = Kind::kHello;
  hello.codeWrites = options.codeWrites;
  kit->Send(hello);
  for (size_t i = 0; i < devices.size(); ++i) kit->Send(DeviceLine(static_cast<int32_t>(i + 1), devices[i].present));
  Message ready;
  ready.kind = Kind::kReady;
  kit->Send(ready);
  kit->Begin();
}

void RelayServer::Impl::Remove(const Kit* kit, std::string_view reason) {
  const std::shared_ptr<Kit> keep = kits.Remove(kit);
  if (!keep) return;
  // A protocol error quotes what the kit sent, which may be a whole line.
  log.WriteRepeatable("relay kit disconnected", "relay kit " + keep->peer() + " disconnected: " + PeerText(reason) +
                                                    " (" + Kits(kits.size()) + ")");
}

void RelayServer::Impl::Broadcast(const SharedLine& line) {
  // A kit closed as too slow leaves the list while it is walked.
  const auto all = kits.all();
  for (const auto& kit : all) kit->Send(line);
}

void RelayServer::Impl::Devices(std::vector<RelayDevice> next) {
  const size_t count = std::max(devices.size(), next.size());
  std::vector<SharedLine> changes;
  for (size_t i = 0; i < count; ++i) {
    const bool known = i < devices.size(), stays = i < next.size();
    const bool was = known && devices[i].present, is = stays && next[i].present;
    // A device that appears is listed whatever its state; one that leaves
    // the list is down for good.
    if (!known || was != is) changes.push_back(Line(DeviceLine(static_cast<int32_t>(i + 1), is)));
  }
  devices = std::move(next);
  while (queues.size() < devices.size()) queues.push_back(std::make_unique<DeviceQueue>(io));
  if (!running) return;
  for (const SharedLine& line : changes) Broadcast(line);
}

void RelayServer::Impl::Data(int32_t device, std::string_view chars) {
  if (!running || Known(device) == nullptr) return;
  for (const SharedLine& line : DataLines(device, chars)) Broadcast(line);
}

void RelayServer::Impl::Command(const std::shared_ptr<Kit>& kit, int32_t device, std::string bytes) {
  const RelayDevice* known = Known(device);
  const auto refuse = [&] { kit->Send(Refused(device, bytes)); };
  if (known == nullptr || !known->present) return refuse();
  if (bytes == "TT00X")
    return kit->SendData(device, "SS" + std::to_string(known->lineCount) + "F" + known->serial + "X");
  if (bytes == "TT01X") return kit->SendData(device, "SS00" + known->firmware + "X");
  if (bytes == "TT02X") {
    if (kit->codeWritten.erase(device) > 0) return ToDevice(kit, device, std::move(bytes));
    return kit->SendData(device, "SS0E" + known->code + "X");
  }
  if (IsCodeWrite(bytes)) {
    if (!options.codeWrites) {
      if (!kit->refusalLogged)
        log.Write("relay kit " + kit->peer() + ": code write to device " + std::to_string(device) +
                  " refused (the server runs without --allow-code-writes)");
      kit->refusalLogged = true;
      return refuse();
    }
    if (kit->codeWritten.insert(device).second)
      log.Write("relay kit " + kit->peer() + " writes the user code of device " + std::to_string(device));
    return ToDevice(kit, device, std::move(bytes));
  }
  refuse();
}

void RelayServer::Impl::ToDevice(const std::shared_ptr<Kit>& kit, int32_t device, std::string bytes) {
  DeviceQueue& queue = *queues[device - 1];
  if (queue.waiting.size() >= options.deviceQueueCommands) {
    kit->Send(Refused(device, bytes));
    return;
  }
  queue.waiting.push_back({kit, std::move(bytes)});
  if (!queue.busy) WriteNext(device);
}

void RelayServer::Impl::WriteNext(int32_t device) {
  DeviceQueue& queue = *queues[device - 1];
  if (!running || queue.waiting.empty()) {
    queue.busy = false;
    return;
  }
  queue.busy = true;
  DeviceQueue::Command command = std::move(queue.waiting.front());
  queue.waiting.pop_front();
  const std::string bytes = command.bytes;
  commands.Write(device, bytes,
                 [self = shared_from_this(), device, command = std::move(command)](bool written) mutable {
                   if (!self->running) return;
                   if (!written)
                     if (const auto kit = command.kit.lock(); kit && !kit->closed())
                       kit->Send(Refused(device, command.bytes));
                   DeviceQueue& queue = *self->queues[device - 1];
                   queue.gap.expires_after(self->options.commandGap);
                   queue.gap.async_wait([self, device](boost::system::error_code ec) {
                     if (!ec) self->WriteNext(device);
                   });
                 });
}

RelayServer::RelayServer(asio::io_context& io, RelayOptions options, DeviceCommands& devices, EventLog& log)
    : impl_(std::make_shared<Impl>(io, std::move(options), devices, log)) {}

RelayServer::~RelayServer() { impl_->Stop(); }

void RelayServer::Start() { impl_->Start(); }
void RelayServer::Stop() { impl_->Stop(); }
void RelayServer::Devices(std::vector<RelayDevice> devices) { impl_->Devices(std::move(devices)); }
void RelayServer::Data(int32_t device, std::string_view chars) { impl_->Data(device, chars); }
std::vector<asio::ip::tcp::endpoint> RelayServer::LocalEndpoints() const { return impl_->listeners.Endpoints(); }
size_t RelayServer::KitCount() const { return impl_->kits.Count(); }

}  // namespace telo::lineserver
