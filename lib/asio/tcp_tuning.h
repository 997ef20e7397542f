#pragma once

// Socket options every TCP connection of the kit gets: the line server's
// clients, relay kits and gateway, and the kit's connections to line servers.

#include "asio_boost.h"
#include <boost/asio/ip/tcp.hpp>

#ifdef _WIN32
#include <mstcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace telo {

// No delay: a line leaves as soon as it is written, in a segment of its own.
// Keep-alive, probing after a minute of silence: a peer that vanished
// without closing (a phone gone out of range, a server's machine switched
// off) is noticed in about two minutes rather than the system's default two
// hours. Failures are ignored: the connection works without them.
inline void TuneConnection(asio::ip::tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
#ifdef _WIN32
  tcp_keepalive values{1, 60 * 1000, 10 * 1000};
  DWORD returned = 0;
  WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
#else
  const int idle = 60, interval = 10, count = 5;
  (void)idle, (void)interval, (void)count;
#ifdef TCP_KEEPIDLE
  setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
#endif
#ifdef TCP_KEEPINTVL
  setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
#endif
#ifdef TCP_KEEPCNT
  setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
#endif
}

}  // namespace telo
