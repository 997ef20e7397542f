#pragma once

// A blocking HTTP/1.1 client for the program tests: one request a
// connection ("Connection: close"), the answer read to its end with a time
// limit on every read.

#include <sys/socket.h>
#include <sys/time.h>

#include "asio_boost.h"
#include <boost/asio.hpp>

#include <string>
#include <vector>

namespace telo::test {

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
      if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return "";
  }
};

struct HttpCall {
  std::string method = "GET";
  std::string target;
  std::string body;
  std::string cookie;
  std::string origin;  // empty: none sent
};

inline HttpAnswer Http(uint16_t port, const HttpCall& call) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return {};
  timeval limit{10, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string request = call.method + " " + call.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n";
  if (!call.cookie.empty()) request += "Cookie: " + call.cookie + "\r\n";
  if (!call.origin.empty()) request += "Origin: " + call.origin + "\r\n";
  if (call.method != "GET")
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(call.body.size()) + "\r\n";
  request += "\r\n" + call.body;
  asio::write(socket, asio::buffer(request), ec);
  std::string raw;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  HttpAnswer answer;
  const size_t head = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || head == std::string::npos) return answer;
  answer.status = std::stoi(raw.substr(9, 3));
  size_t at = raw.find("\r\n") + 2;
  while (at < head) {
    const size_t end = raw.find("\r\n", at);
    const std::string line = raw.substr(at, end - at);
    const size_t colon = line.find(':');
    if (colon != std::string::npos)
      answer.headers.emplace_back(line.substr(0, colon), line.substr(line.find_first_not_of(' ', colon + 1)));
    at = end + 2;
  }
  answer.body = raw.substr(head + 4);
  return answer;
}

}  // namespace telo::test
