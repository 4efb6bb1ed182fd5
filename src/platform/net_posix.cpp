// POSIX implementation of platform/net.h over BSD sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/net.h"
#include "platform/os_error.h"

namespace kavri::platform {

namespace {

// Splits the milliseconds into a timeval, e.g. 2500 ms becomes 2 s and 500000 µs; a zero time-out
// sets no limit on the wait.
Result<void> set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0)
    return make_error(os_error_text(errno));
  return {};
}

// A socket time-out surfaces as EAGAIN; name it as the time-out it is.
std::string io_error_text(int err) {
  return os_error_text(err == EAGAIN || err == EWOULDBLOCK ? ETIMEDOUT : err);
}

}  // namespace

Result<LoopbackStream> LoopbackStream::connect(std::uint16_t port,
                                               std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return make_error(os_error_text(errno));
  // The stream owns the descriptor from here on, so every early error return below closes it
  // through the destructor.
  LoopbackStream stream(fd);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // On a non-blocking socket, EINPROGRESS means the handshake is still going on; any other error
    // fails at once.
    if (errno != EINPROGRESS) return make_error(os_error_text(errno));
    pollfd pfd{fd, POLLOUT, 0};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Once the deadline has passed, poll gets 0 and checks once, since a negative value would
      // make it wait forever.
      if (left.count() < 0) left = std::chrono::milliseconds(0);
      int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
      if (r > 0) break;
      if (r == 0) return make_error(os_error_text(ETIMEDOUT));
      // After EINTR the loop recomputes what is left, so interruptions never stretch the total
      // wait past the deadline.
      if (errno != EINTR) return make_error(os_error_text(errno));
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0)
      return make_error(os_error_text(errno));
    // Being writable only means the attempt has finished. SO_ERROR tells whether it worked, e.g.
    // ECONNREFUSED when nothing listens on the port.
    if (so_error != 0) return make_error(os_error_text(so_error));
  }
  // Back to blocking: the read and write time-outs bound every later wait.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return make_error(os_error_text(errno));
  return stream;
}

// Leaving -1 in the source means its destructor closes nothing.
LoopbackStream::LoopbackStream(LoopbackStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

LoopbackStream& LoopbackStream::operator=(LoopbackStream&& other) noexcept {
  if (this != &other) {
    // The self-check keeps a self-move from closing the descriptor it is about to keep.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LoopbackStream::~LoopbackStream() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> LoopbackStream::set_read_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(fd_, SO_RCVTIMEO, timeout);
}

Result<void> LoopbackStream::set_write_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(fd_, SO_SNDTIMEO, timeout);
}

Result<void> LoopbackStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that is gone is an error value, not a SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // When SO_SNDTIMEO expires, it shows up here as EAGAIN and is reported as a time-out.
      return make_error(io_error_text(errno));
    }
    if (n == 0) return make_error(os_error_text(EPIPE));
    // Partial sends advance the view: of 10 bytes with 4 sent, the next pass sends the last 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> LoopbackStream::read_once(std::size_t max_bytes) {
  std::string buf(max_bytes, '\0');
  ssize_t n;
  do {
    n = ::recv(fd_, buf.data(), buf.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return make_error(io_error_text(errno));
  // The buffer shrinks to what arrived. An empty result means the peer closed the connection, or
  // that max_bytes was 0.
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

}  // namespace kavri::platform
