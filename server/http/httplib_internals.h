// The internals of cpp-httplib that the connection loop (http_server.cpp)
// calls: the socket waits, reads and writes, the addresses, the keep-alive
// wait and the closing of a socket. They are not the library's interface and
// may change in any release, so they are named here and nowhere else, and
// this file is checked against the release it was written for. On another
// release, compare these functions' signatures and behaviour (and the
// protected members of httplib::Server that http_server.cpp reads) with
// those of 0.18.7 (and process_request, which the loop calls), then move
// the version below.
#pragma once

#include <httplib.h>

#include <string_view>

static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.18.7",
              "http_server.cpp uses internals of cpp-httplib 0.18.7: check them against this release");

namespace qm::http::lib {

using httplib::detail::close_socket;
using httplib::detail::get_local_ip_and_port;
using httplib::detail::get_remote_ip_and_port;
using httplib::detail::is_socket_alive;
using httplib::detail::keep_alive;
using httplib::detail::read_socket;
using httplib::detail::select_read;
using httplib::detail::select_write;
using httplib::detail::send_socket;
using httplib::detail::shutdown_socket;

}  // namespace qm::http::lib
