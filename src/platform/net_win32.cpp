// Windows implementation of platform/net.h over Winsock. Sockets are made
// without handle inheritance, so a child started meanwhile never keeps one
// of the host's connections (or a port) alive.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <utility>

#include "platform/net.h"
#include "platform/os_error.h"

namespace kavri::platform {

namespace {

// Winsock must be started once per process before the first socket; it
// stays up until the process ends.
int start_winsock() {
  static const int result = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return result;
}

Error socket_error(int code) { return make_error(os_error_text(code)); }
Error last_socket_error() { return socket_error(WSAGetLastError()); }

Result<void> set_timeout(SOCKET s, int option, std::chrono::milliseconds timeout) {
  // Winsock takes the time-out as a DWORD of milliseconds, 0 meaning none;
  // a positive time-out shorter than a millisecond is still one.
  DWORD ms = static_cast<DWORD>(timeout.count() > 0 ? timeout.count() : 1);
  if (setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms) != 0) {
    return last_socket_error();
  }
  return {};
}

Result<void> set_blocking(SOCKET s, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) return last_socket_error();
  return {};
}

SOCKET as_socket(std::intptr_t fd) { return static_cast<SOCKET>(fd); }

// Waits until the socket can be read (or written) without blocking, for at
// most the time-out kept in its SO_RCVTIMEO (or SO_SNDTIMEO) option; none
// kept means no limit. Winsock applies these options to blocking calls
// itself, but not every Winsock does (Wine's, for one, ignores them), so
// the wait is made here and the call that follows never blocks for long.
Result<void> wait_ready(SOCKET s, bool for_read) {
  DWORD ms = 0;
  int length = sizeof ms;
  if (getsockopt(s, SOL_SOCKET, for_read ? SO_RCVTIMEO : SO_SNDTIMEO, reinterpret_cast<char*>(&ms),
                 &length) != 0) {
    return last_socket_error();
  }
  if (ms == 0) return {};
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(s, &ready);
  timeval tv{};
  tv.tv_sec = static_cast<long>(ms / 1000);
  tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
  const int n = select(0, for_read ? &ready : nullptr, for_read ? nullptr : &ready, nullptr, &tv);
  if (n == SOCKET_ERROR) return last_socket_error();
  if (n == 0) return socket_error(WSAETIMEDOUT);
  return {};
}

}  // namespace

Result<LoopbackStream> LoopbackStream::connect(std::uint16_t port,
                                               std::chrono::milliseconds timeout) {
  if (int rc = start_winsock(); rc != 0) return socket_error(rc);
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return last_socket_error();
  LoopbackStream stream(static_cast<std::intptr_t>(s));

  if (auto b = set_blocking(s, false); !b) return make_error(b.error());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return last_socket_error();
    // A refused connection shows in the exception set, a made one in the
    // write set.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    const auto ms = timeout.count() > 0 ? timeout.count() : 0;
    timeval tv{};
    tv.tv_sec = static_cast<long>(ms / 1000);
    tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
    const int ready = select(0, nullptr, &writable, &failed, &tv);
    if (ready == SOCKET_ERROR) return last_socket_error();
    if (ready == 0) return socket_error(WSAETIMEDOUT);
    int so_error = 0;
    int len = sizeof so_error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) != 0) {
      return last_socket_error();
    }
    if (so_error != 0) return socket_error(so_error);
    if (!FD_ISSET(s, &writable)) return socket_error(WSAECONNREFUSED);
  }
  // Back to blocking: the read and write time-outs bound every later wait.
  if (auto b = set_blocking(s, true); !b) return make_error(b.error());
  return stream;
}

LoopbackStream::LoopbackStream(LoopbackStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

LoopbackStream& LoopbackStream::operator=(LoopbackStream&& other) noexcept {
  if (this != &other) {
    if (fd_ != -1) closesocket(as_socket(fd_));
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LoopbackStream::~LoopbackStream() {
  if (fd_ != -1) closesocket(as_socket(fd_));
}

Result<void> LoopbackStream::set_read_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(as_socket(fd_), SO_RCVTIMEO, timeout);
}

Result<void> LoopbackStream::set_write_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(as_socket(fd_), SO_SNDTIMEO, timeout);
}

Result<void> LoopbackStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    if (auto ready = wait_ready(as_socket(fd_), false); !ready) return ready;
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
    const int n = send(as_socket(fd_), bytes.data(), chunk, 0);
    if (n == SOCKET_ERROR) return last_socket_error();
    if (n == 0) return socket_error(WSAECONNRESET);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> LoopbackStream::read_once(std::size_t max_bytes) {
  if (auto ready = wait_ready(as_socket(fd_), true); !ready) return make_error(ready.error());
  std::string buf(max_bytes, '\0');
  const int n = recv(as_socket(fd_), buf.data(),
                     static_cast<int>(std::min<std::size_t>(max_bytes, 1 << 30)), 0);
  if (n == SOCKET_ERROR) return last_socket_error();
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

}  // namespace kavri::platform
