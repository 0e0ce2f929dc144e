#pragma once
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace studio {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// "a.b.c.d:port" or "[ipv6]:port", literal only: no name is ever looked up.
std::optional<SocketAddress> parse_literal_socket_address(std::string_view text);

// One TCP connect to host:port with a 350 ms time-out; closed at once without
// sending anything. False for an address that is not a literal, a refusal,
// any error or the time-out.
[[nodiscard]] bool probe_tcp_port(const std::string& host, std::uint16_t port);

}  // namespace studio
