#include "remote/relay_link.h"

#include <utility>

#include "remote/remote_names.h"

namespace telo::remote {

std::shared_ptr<ServerLink> ServerLink::Make(asio::io_context& io, ServerAddress address,
                                             std::shared_ptr<Common> common) {
  auto link = std::make_shared<ServerLink>(io, std::move(address), std::move(common));
  Reconnecting::Options options;
  options.host = link->address.host;
  options.port = link->address.port;
  options.connectLimit = RemoteDevices::kConnectLimit;
  options.firstRetry = RemoteDevices::kFirstRetry;
  options.longestRetry = RemoteDevices::kLongestRetry;
  options.wait = link->common_->retryTimer;
  Reconnecting::Handlers handlers;
  const std::weak_ptr<ServerLink> weak = link;
  handlers.connected = [weak](const asio::ip::tcp::endpoint&) {
    if (auto self = weak.lock()) self->Connected();
  };
  handlers.failed = [weak](const Reconnecting::Failure& failure) {
    if (auto self = weak.lock()) self->Failed(failure);
  };
  link->connection_ = std::make_shared<Reconnecting>(link->strand_, std::move(options), std::move(handlers));
  return link;
}

ServerLink::ServerLink(asio::io_context& io, ServerAddress address, std::shared_ptr<Common> common)
    : address(std::move(address)),
      text(ServerText(this->address)),
      common_(std::move(common)),
      strand_(asio::make_strand(io)),
      session_(RemoteDevices::kListLimit) {}

void ServerLink::Reach() {
  if (common_->stopped) return;
  SessionActions actions;
  {
    std::lock_guard lock(mutex_);
    actions = session_.Reach();
  }
  asio::post(strand_,
             [self = shared_from_this(), actions = std::move(actions)]() mutable { self->Carry(std::move(actions)); });
}

bool ServerLink::Settled() {
  std::lock_guard lock(mutex_);
  return session_.Settled();
}

std::vector<std::string> ServerLink::PortNames() {
  std::vector<std::string> names;
  std::lock_guard lock(mutex_);
  if (!session_.Ready()) return names;
  for (const int32_t device : session_.Present()) names.push_back(RemotePortName(address, device));
  return names;
}

std::string ServerLink::Problem() {
  std::lock_guard lock(mutex_);
  if (session_.Ready() || session_.Problem().empty()) return {};
  return text + ": " + session_.Problem();
}

bool ServerLink::Closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

void ServerLink::Stop() {
  asio::post(strand_, [self = shared_from_this()] { self->Close(); });
}

void ServerLink::FailPorts(const std::string& reason) {
  PortList lost;
  {
    std::lock_guard lock(mutex_);
    lost.swap(ports_);
  }
  FailAll(lost, reason);
}

void ServerLink::Attach(const std::shared_ptr<PortCore>& port, const std::string& name) {
  std::lock_guard lock(mutex_);
  std::lock_guard portLock(port->mutex);
  if (port->failed) throw Error(port->failure);
  if (port->open) return;
  if (!session_.Ready()) {
    const std::string& problem = session_.Problem();
    throw Error(name + ": the line server is not connected" + (problem.empty() ? std::string() : " (" + problem + ")"));
  }
  if (session_.Present().count(port->device) == 0)
    throw Error(name + ": the line server does not list device " + std::to_string(port->device));
  port->open = true;
  port->buffer.clear();
  port->connection = connectionId_;
  ports_.push_back(port);
}

void ServerLink::Detach(const std::shared_ptr<PortCore>& port) {
  std::lock_guard lock(mutex_);
  std::erase(ports_, port);
}

bool ServerLink::TakesCodeWrites() {
  std::lock_guard lock(mutex_);
  return session_.CodeWrites();
}

void ServerLink::Command(uint64_t connection, int32_t device, std::string chars) {
  asio::post(strand_, [self = shared_from_this(), connection, device, chars = std::move(chars)] {
    if (self->Stale(connection)) return;
    SessionActions actions;
    {
      std::lock_guard lock(self->mutex_);
      actions = self->session_.Command(device, chars);
    }
    self->Carry(std::move(actions));
  });
}

void ServerLink::Close() {
  connection_->Stop();
  outbox_.clear();
  writing_ = false;
  PortList lost;
  {
    std::lock_guard lock(mutex_);
    session_.Stop();
    closed_ = true;
    lost.swap(ports_);
  }
  FailAll(lost, text + ": the relay stopped");
  common_->stopDone.notify_all();
}

void ServerLink::Connected() {
  uint64_t id = 0;
  SessionActions actions;
  {
    std::lock_guard lock(mutex_);
    id = ++connectionId_;
    actions = session_.Connected();
  }
  outbox_.clear();
  writing_ = false;
  Carry(std::move(actions));
  Read(id);
}

// The attempt or connection ended: every port of it fails, and the server
// is tried again after the wait (unless the relay stopped).
void ServerLink::Failed(const Reconnecting::Failure& failure) {
  outbox_.clear();
  writing_ = false;
  PortList lost;
  SessionActions actions;
  {
    std::lock_guard lock(mutex_);
    actions = session_.Ended(failure.reason, failure.connected);
    lost.swap(ports_);
  }
  FailAll(lost, text + ": " + failure.reason);
  if (common_->stopped) connection_->Stop();
  Carry(std::move(actions));
}

bool ServerLink::Stale(uint64_t id) {
  std::lock_guard lock(mutex_);
  return id != connectionId_ || session_.phase() == RelaySession::Phase::kIdle;
}

void ServerLink::Read(uint64_t id) {
  connection_->Socket().async_read_some(
      asio::buffer(readBuffer_), [self = shared_from_this(), id](boost::system::error_code error, size_t n) {
        if (self->Stale(id)) return;
        if (error) {
          return self->connection_->Fail(error == asio::error::eof ? "the line server closed the connection"
                                                                   : "connection lost: " + error.message());
        }
        SessionActions actions;
        {
          std::lock_guard lock(self->mutex_);
          actions = self->session_.Received(std::string_view(self->readBuffer_.data(), n));
        }
        self->Carry(std::move(actions));
        if (!self->Stale(id)) self->Read(id);
      });
}

void ServerLink::Carry(SessionActions actions) {
  using Kind = SessionAction::Kind;
  for (SessionAction& action : actions) {
    switch (action.kind) {
      case Kind::kConnect:
        if (!common_->stopped) connection_->Start();
        break;
      case Kind::kArmTimer:
        connection_->Arm(action.limit, std::move(action.text));
        break;
      case Kind::kEstablished:
        connection_->Established();
        break;
      case Kind::kSendLine:
        outbox_.push_back(std::move(action.text));
        if (!writing_) WriteNext(connectionId_);
        break;
      case Kind::kData:
        Deliver(action.device, action.text);
        break;
      case Kind::kDeviceLost:
        Lose(action.device, text + ": " + action.text);
        break;
      case Kind::kListChanged:
        if (!common_->stopped) common_->changed.Call();
        break;
      case Kind::kClose:
        connection_->Fail(std::move(action.text));  // Failed, at once
        break;
    }
  }
}

void ServerLink::Deliver(int32_t device, std::string_view chars) {
  PortList touched;
  {
    std::lock_guard lock(mutex_);
    for (const auto& port : ports_)
      if (port->device == device && port->Deliver(chars)) touched.push_back(port);
  }
  NotifyAll(touched);
}

void ServerLink::Lose(int32_t device, const std::string& reason) {
  PortList lost;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(ports_, [&](const std::shared_ptr<PortCore>& port) {
      if (port->device != device) return false;
      lost.push_back(port);
      return true;
    });
  }
  FailAll(lost, reason);
}

void ServerLink::WriteNext(uint64_t id) {
  writing_ = true;
  asio::async_write(connection_->Socket(), asio::buffer(outbox_.front()),
                    [self = shared_from_this(), id](boost::system::error_code error, size_t) {
                      if (self->Stale(id)) return;
                      if (error) return self->connection_->Fail("connection lost: " + error.message());
                      self->outbox_.pop_front();
                      self->writing_ = false;
                      if (!self->outbox_.empty()) self->WriteNext(id);
                    });
}

}  // namespace telo::remote
