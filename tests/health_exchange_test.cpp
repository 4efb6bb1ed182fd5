// The daemon health probe and shutdown request, against small loopback peers
// that answer the way real and broken daemons do.
#include "health_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "peers/loopback_peer.h"

namespace kavri {
namespace {

using std::chrono::milliseconds;
using test::LoopbackPeer;

// The request is fixed text with only the port varying. For 8765 it is 26 + 22 + 19 + 2 = 69
// bytes.
TEST(HealthExchangeTest, RequestsAreExactBytes) {
  EXPECT_EQ(health_request(8765),
            "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(health_request(8765).size(), 69u);
  EXPECT_EQ(shutdown_request(8765),
            "POST /api/shutdown HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(shutdown_request(8765).size(), 91u);
  // The port is written in decimal without padding.
  EXPECT_NE(health_request(80).find("Host: 127.0.0.1:80\r\n"), std::string::npos);
  EXPECT_NE(shutdown_request(0).find("Host: 127.0.0.1:0\r\n"), std::string::npos);
}

// Each invalid sequence becomes U+FFFD. A truncated multibyte prefix counts as one sequence.
// Overlong forms, surrogates and code points past U+10FFFF give one replacement per byte.
TEST(HealthExchangeTest, LossyDecodingReplacesEachInvalidSequence) {
  // U+FFFD, the replacement character, encoded in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"ascii", "200 OK", "200 OK"},
      {"valid multibyte", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"stray continuation",
       "a\x80"
       "b",
       "a" + r + "b"},
      {"truncated at the end", "x\xE2\x82", "x" + r},
      {"truncated before ascii", "\xE2\x82HEALTHY", r + "HEALTHY"},
      {"overlong", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"invalid lead", "\xFF\xFE", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.name;
}

// What the host and the launcher make of the same reply: both demand "200 OK"
// and "HEALTHY" in one read of 512 bytes, so a program that merely answers
// on the port is told apart from the daemon, and from silence.
TEST(HealthExchangeTest, VerdictsOfHostAndLauncherOnLoopbackPeers) {
  // 300 bytes of padding push HEALTHY past byte 256; two paddings push it past byte 512.
  const std::string padding(300, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    milliseconds gap;
    bool healthy;
    HealthAnswer answer;
  };
  // Both probes need "200 OK" and "HEALTHY" as case-sensitive substrings of one read. A reply
  // split by a 300 ms gap fails, and UNHEALTHY passes because it contains HEALTHY.
  const std::vector<Case> cases = {
      {"one write with both words", {test::kHealthyReply}, {}, true, HealthAnswer::kHealthy},
      {"status line and body in separate writes",
       {"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n", "{\"status\":\"HEALTHY\"}"},
       milliseconds(300),
       false,
       HealthAnswer::kOther},
      {"503 carrying HEALTHY",
       {"HTTP/1.1 503 Service Unavailable\r\n\r\n{\"status\":\"HEALTHY\"}"},
       {},
       false,
       HealthAnswer::kOther},
      {"200 without HEALTHY",
       {"HTTP/1.1 200 OK\r\n\r\n{\"status\":\"DEGRADED\"}"},
       {},
       false,
       HealthAnswer::kOther},
      {"HEALTHY inside a longer word",
       {"HTTP/1.1 200 OK\r\n\r\n{\"status\":\"UNHEALTHY\"}"},
       {},
       true,
       HealthAnswer::kHealthy},
      {"words in other case",
       {"HTTP/1.1 200 ok\r\n\r\n{\"status\":\"healthy\"}"},
       {},
       false,
       HealthAnswer::kOther},
      {"HEALTHY past 256 bytes, within 512",
       {"HTTP/1.1 503 Busy\r\nX-Pad: " + padding + "\r\n\r\nHEALTHY"},
       {},
       false,
       HealthAnswer::kOther},
      {"200 OK with HEALTHY past 256 bytes, within 512",
       {"HTTP/1.1 200 OK\r\nX-Pad: " + padding + "\r\n\r\nHEALTHY"},
       {},
       true,
       HealthAnswer::kHealthy},
      {"200 OK with HEALTHY past 512 bytes",
       {"HTTP/1.1 200 OK\r\nX-Pad: " + padding + padding + "\r\n\r\nHEALTHY"},
       {},
       false,
       HealthAnswer::kOther},
      {"invalid bytes around HEALTHY",
       {"HTTP/1.1 503 \xFF\xFE\r\n\r\n\xE2\x82HEALTHY\xC0"},
       {},
       false,
       HealthAnswer::kOther},
      {"accept and close", {}, {}, false, HealthAnswer::kSilent},
  };
  for (const auto& c : cases) {
    // Every case runs against both probes and expects the same verdict from each.
    for (bool as_host : {true, false}) {
      LoopbackPeer peer(test::reply_with(c.writes, c.gap));
      const HealthProbe& probe = as_host ? kHostHealthProbe : kLauncherHealthProbe;
      EXPECT_EQ(probe_health(peer.port(), probe), c.healthy)
          << c.name << (as_host ? " (host)" : " (launcher)");
      // The peer must have received exactly the health request bytes, nothing more.
      EXPECT_EQ(peer.received(), health_request(peer.port())) << c.name;
      // A second peer serves probe_health_answer, so that call gets its own listener.
      LoopbackPeer again(test::reply_with(c.writes, c.gap));
      // probe_health_answer tells three outcomes apart: kHealthy, kOther for any bytes that fail
      // the test, and kSilent for a peer that accepts and closes with no reply.
      EXPECT_EQ(probe_health_answer(again.port(), probe), c.answer) << c.name;
    }
  }
}

TEST(HealthExchangeTest, SilentPeerCostsTheReadTimeoutAndIsNotHealthy) {
  for (const HealthProbe* probe : {&kHostHealthProbe, &kLauncherHealthProbe}) {
    // The peer reads the request and then holds the connection for 5 s without answering.
    LoopbackPeer peer([](int fd, LoopbackPeer& p) {
      p.read_request(fd);
      p.hold(milliseconds(5000));
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_health(peer.port(), *probe));
    auto took = std::chrono::steady_clock::now() - started;
    // The one read waits for its time-out, then gives up instead of hanging.
    EXPECT_GE(took, probe->io_timeout - milliseconds(50));
    EXPECT_LT(took, milliseconds(4000));
  }
}

TEST(HealthExchangeTest, NothingListeningIsNotHealthy) {
  // No listener on the port: the probe counts as not healthy, and the answer is kSilent, as for a
  // peer that closes at once.
  std::uint16_t port = test::free_loopback_port();
  EXPECT_FALSE(probe_health(port, kHostHealthProbe));
  EXPECT_FALSE(probe_health(port, kLauncherHealthProbe));
  EXPECT_EQ(probe_health_answer(port, kHostHealthProbe), HealthAnswer::kSilent);
}

TEST(HealthExchangeTest, ShutdownRequestIsSentAndNeverRead) {
  // The peer never answers: the sender must not wait for a reply.
  LoopbackPeer peer([](int fd, LoopbackPeer& p) {
    p.read_request(fd);
    p.hold(milliseconds(5000));
  });
  auto started = std::chrono::steady_clock::now();
  send_shutdown_request(peer.port());
  // The peer holds for 5 s, so returning within 3 s shows the sender does not wait for a reply.
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(3000));
  // The sender may return before the peer has recorded the bytes, so this polls for up to 1 s (100
  // × 10 ms).
  for (int i = 0; i < 100 && peer.received().empty(); ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(peer.received(), shutdown_request(peer.port()));

  // With nobody listening it simply returns.
  send_shutdown_request(test::free_loopback_port());
}

}  // namespace
}  // namespace kavri
