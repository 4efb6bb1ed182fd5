// Loopback TCP as the daemon exchanges need it: a connection to 127.0.0.1
// with a connect time-out, read and write time-outs, a full write and one
// single read. Nothing here ever talks to another address.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace kavri::platform {

class LoopbackStream {
 public:
  // Connects to 127.0.0.1 at `port`, giving up after `timeout`.
  static Result<LoopbackStream> connect(std::uint16_t port, std::chrono::milliseconds timeout);

  LoopbackStream(LoopbackStream&& other) noexcept;
  LoopbackStream& operator=(LoopbackStream&& other) noexcept;
  LoopbackStream(const LoopbackStream&) = delete;
  LoopbackStream& operator=(const LoopbackStream&) = delete;
  ~LoopbackStream();  // closes the connection

  // Each later read or write gives up after `timeout` without progress.
  Result<void> set_read_timeout(std::chrono::milliseconds timeout);
  Result<void> set_write_timeout(std::chrono::milliseconds timeout);

  // Writes all of `bytes`; an error when the peer is gone or a write times out.
  Result<void> write_all(std::string_view bytes);

  // Exactly one read of at most `max_bytes`: whatever it returns (possibly
  // nothing, when the peer closed) is the result. An error on time-out.
  Result<std::string> read_once(std::size_t max_bytes);

 private:
  // A descriptor on Linux, a SOCKET on Windows (wider than int there).
  explicit LoopbackStream(std::intptr_t fd) : fd_(fd) {}
  std::intptr_t fd_ = -1;
};

}  // namespace kavri::platform
