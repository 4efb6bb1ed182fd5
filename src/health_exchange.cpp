// The daemon's health and shutdown exchanges over loopback TCP.
#include "health_exchange.h"

#include "platform/net.h"

namespace kavri {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// True for bytes of the form 10xxxxxx, the only form allowed in the third and fourth bytes of a
// sequence.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// The port is written into the Host header; Connection: close asks the server to end its reply by
// closing.
std::string health_request(std::uint16_t port) {
  return "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\n\r\n";
}

std::string shutdown_request(std::uint16_t port) {
  return "POST /api/shutdown HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// ASCII bytes are copied as they are. A multibyte sequence is copied whole when every byte is in
// range; otherwise the bytes read so far become one U+FFFD, and scanning resumes at the byte that
// broke it.
std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Width of the sequence and the range allowed for its second byte, which
    // is what rules out overlong forms, surrogates and values past U+10FFFF.
    std::size_t width = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // 0x80 to 0xC1 and 0xF5 upward leave width 0, so each becomes one U+FFFD on its own.
    if (lead >= 0xC2 && lead <= 0xDF) {
      width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      width = 3;
      // For example, E0 80 80 would encode a value below U+0800 in three bytes; raising lo to 0xA0
      // rejects it.
      if (lead == 0xE0) lo = 0xA0;
      // ED A0 to ED BF would start surrogates, so the second byte is capped at 0x9F.
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      width = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    // Replace the longest prefix that could have begun a valid sequence
    // (at least the lead byte) by one U+FFFD.
    std::size_t k = i + 1;
    bool complete = width != 0;
    if (complete) {
      for (std::size_t n = 1; n < width; ++n, ++k) {
        if (k >= bytes.size()) {
          complete = false;
          break;
        }
        unsigned char c = static_cast<unsigned char>(bytes[k]);
        bool ok = n == 1 ? (c >= lo && c <= hi) : is_continuation(c);
        if (!ok) {
          complete = false;
          break;
        }
      }
    }
    if (complete) {
      out.append(bytes.substr(i, width));
    } else {
      out.append(kReplacement);
    }
    // After a complete sequence, k is i + width; after a failure, k is the offending byte, which
    // is read again as a new lead. For example, E2 then 0x28 gives one U+FFFD, and then 0x28 is
    // copied.
    i = k;
  }
  return out;
}

bool judge_health_reply(std::string_view text, HealthVerdict verdict) {
  // Plain substring search over the whole reply, headers included, so either word may come from
  // the status line or the body.
  bool ok = text.find("200 OK") != std::string_view::npos;
  bool healthy = text.find("HEALTHY") != std::string_view::npos;
  return verdict == HealthVerdict::kBothWords ? (ok && healthy) : (ok || healthy);
}

HealthAnswer probe_health_answer(std::uint16_t port, const HealthProbe& probe) {
  auto stream = platform::LoopbackStream::connect(port, probe.connect_timeout);
  if (!stream) return HealthAnswer::kSilent;
  (void)stream->set_read_timeout(probe.io_timeout);
  (void)stream->set_write_timeout(probe.io_timeout);
  // Failing to set a time-out does not stop the exchange; a failed write counts as silence, like a
  // refused connection.
  if (!stream->write_all(health_request(port))) return HealthAnswer::kSilent;
  // There is only one read, so a reply that arrives in pieces is judged on its first piece, at
  // most read_size bytes.
  auto reply = stream->read_once(probe.read_size);
  if (!reply || reply->empty()) return HealthAnswer::kSilent;
  return judge_health_reply(decode_utf8_lossy(*reply), probe.verdict) ? HealthAnswer::kHealthy
                                                                      : HealthAnswer::kOther;
}

bool probe_health(std::uint16_t port, const HealthProbe& probe) {
  return probe_health_answer(port, probe) == HealthAnswer::kHealthy;
}

void send_shutdown_request(std::uint16_t port) {
  auto stream = platform::LoopbackStream::connect(port, std::chrono::milliseconds(500));
  if (!stream) return;
  (void)stream->set_write_timeout(std::chrono::milliseconds(500));
  (void)stream->write_all(shutdown_request(port));
}

}  // namespace kavri
