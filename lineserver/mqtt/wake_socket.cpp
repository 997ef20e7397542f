#include "mqtt/wake_socket.h"

#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socklen_t = int;
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace telo::lineserver::mqtt {
namespace {

void CloseSocket(int s) {
  if (s < 0) return;
#ifdef _WIN32
  closesocket(static_cast<SOCKET>(s));
#else
  close(s);
#endif
}

void NonBlocking(int s) {
#ifdef _WIN32
  u_long on = 1;
  ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &on);
#else
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
  fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
}

// A datagram socket bound to a loopback port of the system's choice.
int Bound(sockaddr_in& where) {
  const int s = static_cast<int>(socket(AF_INET, SOCK_DGRAM, 0));
  if (s < 0) throw std::runtime_error("cannot make the publisher's wake socket");
  where = {};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof where;
  if (bind(s, reinterpret_cast<sockaddr*>(&where), size) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
    CloseSocket(s);
    throw std::runtime_error("cannot bind the publisher's wake socket");
  }
  NonBlocking(s);
  return s;
}

}  // namespace

WakeSocket::WakeSocket() {
  sockaddr_in readAt{}, writeAt{};
  read_ = Bound(readAt);
  try {
    write_ = Bound(writeAt);
  } catch (...) {
    CloseSocket(read_);
    throw;
  }
  // Each end takes datagrams from the other only.
  if (connect(write_, reinterpret_cast<sockaddr*>(&readAt), sizeof readAt) != 0 ||
      connect(read_, reinterpret_cast<sockaddr*>(&writeAt), sizeof writeAt) != 0) {
    CloseSocket(read_);
    CloseSocket(write_);
    throw std::runtime_error("cannot connect the publisher's wake socket");
  }
}

WakeSocket::~WakeSocket() {
  CloseSocket(read_);
  CloseSocket(write_);
}

void WakeSocket::Wake() {
  const char byte = 0;
  // A full buffer already wakes the reader: a failed send loses nothing.
  static_cast<void>(send(write_, &byte, 1, 0));
}

void WakeSocket::Drain() {
  char buffer[64];
  while (recv(read_, buffer, sizeof buffer, 0) > 0) {
  }
}

}  // namespace telo::lineserver::mqtt
