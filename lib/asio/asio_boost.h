#pragma once

// The kit's one Asio is Boost's, so that Boost.Beast serves HTTP on the same
// loop as the NCID clients and the relay. Code includes this first, then the
// <boost/asio/...> headers it needs, names them `asio::` and takes Asio's
// errors as boost::system::error_code.

// Boost 1.74's coroutine support uses std::exchange without including it.
#include <utility>

namespace boost::asio {}
namespace asio = boost::asio;
