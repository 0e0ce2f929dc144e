/*
 * Checks whether a TCP port on a literal IP address accepts a connection within kConnectTimeout,
 * with no name lookup. Host and port are joined into "host:port" text and parsed into a socket
 * address. A non-blocking connect is then waited on with poll until the deadline. The Socket
 * wrapper closes the descriptor on every return.
 */
#include "device/robot_host_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/utf8.hpp"
#include "device/git_status.hpp"

namespace studio {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{350};

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Unlike parse_u32 this refuses a leading '+' and values above 65535, so "80" passes while "+80"
  // and "70000" do not.
  if (text.empty() || text.front() == '+') return std::nullopt;
  auto value = parse_u32(text);
  if (!value || *value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<SocketAddress> parse_literal_socket_address(std::string_view text) {
  SocketAddress address;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    // The bracket form needs "]:" followed by more text, as in "[::1]:22"; "[::1]" alone and
    // "[::1]22" are refused.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    auto port = parse_port(text.substr(close + 2));
    const std::string host(text.substr(1, close - 1));
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (!port || ::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) return std::nullopt;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(*port);
    address.length = sizeof(sockaddr_in6);
    return address;
  }
  // rfind takes the last colon, so an unbracketed IPv6 host such as "::1:22" splits into "::1" and
  // "22" and then fails the IPv4 parse.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_port(text.substr(colon + 1));
  const std::string host(text.substr(0, colon));
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  // inet_pton takes exactly four decimal parts, each without leading zeros.
  if (!port || ::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return std::nullopt;
  v4->sin_family = AF_INET;
  v4->sin_port = htons(*port);
  address.length = sizeof(sockaddr_in);
  return address;
}

bool probe_tcp_port(const std::string& host, std::uint16_t port) {
  const std::string text = std::string(trim_unicode_whitespace(host)) + ":" + std::to_string(port);
  auto address = parse_literal_socket_address(text);
  if (!address) return false;

  Socket socket(::socket(address->storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return false;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address->storage), address->length) == 0) return true;
  if (errno != EINPROGRESS) return false;

  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  for (;;) {
    // The time left is rounded up to whole milliseconds and worked out again on each pass, so a
    // poll cut short by a signal resumes with only what remains.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{socket.get(), POLLOUT, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the outcome of the pending connect, and zero means it succeeded.
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
  }
}

}  // namespace studio
