#pragma once

namespace telo::lineserver::mqtt {

// Two ends of a loopback datagram socket: a byte sent on one makes the
// other readable, which wakes a select() that also waits on the broker's
// socket (Windows' select() takes sockets only, so not a pipe).
class WakeSocket {
 public:
  WakeSocket();  // throws std::runtime_error
  ~WakeSocket();
  WakeSocket(const WakeSocket&) = delete;
  WakeSocket& operator=(const WakeSocket&) = delete;

  int readable() const { return read_; }
  void Wake();   // any thread
  void Drain();  // the waiting thread, after select() said readable

 private:
  int read_ = -1;
  int write_ = -1;
};

}  // namespace telo::lineserver::mqtt
