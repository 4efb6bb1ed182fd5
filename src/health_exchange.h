// The two raw exchanges with the local AI daemon, shared by the host's
// supervisor and the launcher: the health probe (a bare GET /api/health on
// 127.0.0.1, judged from one read) and the shutdown request (sent, never
// read). The host and the launcher differ only in time-outs, read size and
// verdict, which they pass in.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavri {

enum class HealthVerdict {
  kEitherWord,  // healthy when the text holds "200 OK" or "HEALTHY"
  kBothWords,   // healthy only when it holds both
};

struct HealthProbe {
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds io_timeout;  // read and write alike
  std::size_t read_size;                 // the one read takes at most this many bytes
  HealthVerdict verdict;
};

// The desktop host's probe. It judges as the launcher does: any program that
// answers "200 OK" (a web page, another server left on the port) would
// otherwise pass for the daemon, and the page would send it its requests.
inline constexpr HealthProbe kHostHealthProbe{
    std::chrono::milliseconds(500), std::chrono::milliseconds(800), 512, HealthVerdict::kBothWords};
// The launcher's probe: it must see the daemon's own status, not just a server.
inline constexpr HealthProbe kLauncherHealthProbe{
    std::chrono::milliseconds(400), std::chrono::milliseconds(600), 512, HealthVerdict::kBothWords};

// "GET /api/health HTTP/1.1", "Host: 127.0.0.1:<port>", "Connection: close",
// each line ended by CR LF, then an empty line.
std::string health_request(std::uint16_t port);

// "POST /api/shutdown HTTP/1.1", "Host: 127.0.0.1:<port>", "Content-Length: 0",
// "Connection: close", each ended by CR LF, then an empty line.
std::string shutdown_request(std::uint16_t port);

// UTF-8 decoding that replaces each invalid sequence by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Case-sensitive substring verdict on the decoded reply.
bool judge_health_reply(std::string_view text, HealthVerdict verdict);

// What one health exchange found on the port.
enum class HealthAnswer {
  kHealthy,  // the daemon's own status
  kSilent,   // nothing listens, or nothing was said (refused, time-out, no bytes)
  kOther,    // a program answered, but not as the daemon does
};

// Connects, sends the health request, makes one read and judges it.
HealthAnswer probe_health_answer(std::uint16_t port, const HealthProbe& probe);

// The same as a yes or no: every failure is simply "not healthy".
bool probe_health(std::uint16_t port, const HealthProbe& probe);

// Connects (500 ms), sends the shutdown request (500 ms write time-out) and
// closes at once without reading. Failures are ignored: the caller goes on
// with its stop whether or not the request went out.
void send_shutdown_request(std::uint16_t port);

}  // namespace kavri
