// The toolkit-free rules of the framework: how the page's policy is composed,
// which addresses are the app's own, which link targets reach the system's
// handler, the IPC message format, the grant check, serving the table, and
// the worker thread with its own stack size.
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "framework/assets.h"
#include "framework/capabilities.h"
#include "framework/ipc.h"
#include "framework/page_security.h"
#include "framework/worker_thread.h"

namespace kavri::framework {
namespace {

TEST(ContentSecurityPolicy, ScriptHashesJoinTheScriptSources) {
  const std::array<std::string_view, 2> hashes = {"'sha256-AAA='", "'sha256-BBB='"};
  struct Case {
    std::string_view policy;
    std::string_view expected;
  };
  const Case cases[] = {
      {"default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'; "
       "connect-src 'self' http://localhost:* http://127.0.0.1:*",
       "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline' "
       "'sha256-AAA=' 'sha256-BBB='; connect-src 'self' http://localhost:* http://127.0.0.1:*"},
      // Scripts fall back to default-src, so the hashes go there.
      {"default-src 'self'", "default-src 'self' 'sha256-AAA=' 'sha256-BBB='"},
      // A directive whose name only starts like script-src is another one.
      {"script-src-elem 'self'; default-src 'self'",
       "script-src-elem 'self'; default-src 'self' 'sha256-AAA=' 'sha256-BBB='"},
      {"  script-src 'self' ;; ", "script-src 'self' 'sha256-AAA=' 'sha256-BBB='"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compose_content_security_policy(c.policy, hashes), c.expected) << c.policy;
  EXPECT_EQ(compose_content_security_policy("script-src 'self'", {}), "script-src 'self'");
}

TEST(PageSecurity, OnlyTheAppOriginIsTheAppsOwn) {
  struct Case {
    std::string_view url;
    bool own;
  };
  const Case cases[] = {
      {"kavri://localhost/index.html", true},
      {"kavri://localhost", true},
      {"kavri://localhost/", true},
      {"kavri://localhost?x=1", true},
      {"kavri://localhost.evil.example/index.html", false},
      {"kavri://localhost:8080/index.html", false},
      {"kavri://other/index.html", false},
      {"http://localhost/index.html", false},
      {"https://example.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_url(c.url), c.own) << c.url;
}

TEST(PageSecurity, ShellOpenRuleAndExternalLinks) {
  struct Case {
    std::string_view target;
    bool external;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/a", true, true},
      {"http://127.0.0.1:8765/docs", true, true},
      {"mailto:someone@example.com", true, true},
      {"tel:5551234", true, true},
      {"tel:+15551234", true, false},  // no word character after the scheme
      {"https://", true, false},
      {"http:///etc/passwd", true, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"kavri://localhost/index.html", false, false},
      {"ftp://example.com", false, false},
      {"HTTPS://EXAMPLE.COM", true, false},  // the rule itself is case-sensitive
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_external_link(c.target), c.external) << c.target;
    EXPECT_EQ(shell_open_allowed(c.target), c.allowed) << c.target;
  }
}

TEST(IpcMessage, SplitsNameFromArgumentsWithoutTouchingThem) {
  auto call = parse_ipc_message("\"read_binary_file\"\n{\"path\":\"/tmp/a\\nb\"}");
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call->name, "read_binary_file");
  EXPECT_EQ(call->args_json, "{\"path\":\"/tmp/a\\nb\"}");

  // A name with a line feed is escaped by JSON, so the first raw line feed
  // always ends the name.
  auto odd = parse_ipc_message("\"a\\nb\"\n{}");
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd->name, "a\nb");

  const std::string_view malformed[] = {
      "", "read_text_file", "\"x\"", "42\n{}", "\"x\"\n[1,2]", "\"x\"\n", "{\"cmd\":1}\n{}"};
  for (auto m : malformed) EXPECT_FALSE(parse_ipc_message(m).ok()) << m;
}

// The JSON text of a byte buffer as the host writes it: "[102,111,111]".
std::string byte_array_text(std::string_view bytes) {
  std::string text = "[";
  for (unsigned char b : bytes) {
    if (text.size() > 1) text += ',';
    text += std::to_string(b);
  }
  return text + "]";
}

TEST(IpcByteReply, CompactByteArraysBecomeBase64) {
  struct Case {
    std::string_view bytes;
    std::string_view base64;
  };
  // The test vectors of RFC 4648 cover each padding; the rest the alphabet's
  // last characters and the byte values at the edges.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\x00\x10\x83", 3), "ABCD"},
      {"\xff\xfe\xfd", "//79"},
      {std::string_view("\x00", 1), "AA=="},
      {std::string_view("\xff\x00", 2), "/wA="},
  };
  for (const auto& c : cases) {
    auto text = byte_array_text(c.bytes);
    auto got = byte_array_as_base64(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, c.base64) << text;
  }
  EXPECT_EQ(byte_array_as_base64("[9,99,199,200,255,10,100]"), "CWPHyP8KZA==");
}

TEST(IpcByteReply, AnyOtherTextIsLeftAsItStands) {
  const std::string_view others[] = {
      "",       "[",      "]",      "[1,]",    "[,1]",     "[1,,2]",       "[01]",   "[00]",
      "[256]",  "[1000]", "[2550]", "[-1]",    "[-0]",     "[1.5]",        "[1e2]",  "[ 1]",
      "[1 ]",   "[1, 2]", "[1]\n",  " [1]",    "[\"1\"]",  "[true]",       "[null]", "[[1]]",
      "[1][2]", "{}",     "null",   "\"[1]\"", "[1,2,3a]", "[4294967297]", "[0x1]",  "[+1]",
      "[1,2",   "1,2]",
  };
  for (auto text : others) EXPECT_FALSE(byte_array_as_base64(text).has_value()) << text;
}

TEST(CapabilityGrant, ChecksWindowOriginAndOperation) {
  std::vector<Capability> grant = {{"main", {"main"}, true, {"window|theme", "dialog|open"}}};
  struct Case {
    std::string_view label;
    bool local;
    std::string_view op;
    bool allowed;
  };
  const Case cases[] = {
      {"main", true, "window|theme", true},      {"main", true, "dialog|open", true},
      {"main", true, "window|set_title", false}, {"main", true, "dialog|confirm", false},
      {"main", false, "window|theme", false},  // a remote page gets nothing
      {"other", true, "window|theme", false},
  };
  for (const auto& c : cases) {
    auto r = check_grant(grant, Caller{c.label, c.local}, c.op);
    EXPECT_EQ(r.ok(), c.allowed) << c.label << " " << c.op;
    if (!r.ok()) {
      EXPECT_NE(r.error().find(c.op), std::string::npos) << r.error();
    }
  }
  EXPECT_FALSE(check_grant({}, Caller{"main", true}, "window|theme").ok());
}

TEST(AssetTable, LooksUpKeysAndRejectsCorruptEntries) {
  // "hello" compressed with brotli (quality 11).
  static const unsigned char kHello[] = {0x0f, 0x02, 0x80, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x03};
  const EmbeddedAsset assets[] = {
      {"/index.html", "text/html", kHello, 5},
      {"/assets/wrong-size.js", "text/javascript", kHello, 4},
      {"/assets/garbage.js", "text/javascript", {kHello + 2, 3}, 5},
  };
  EmbeddedAssetTable table{assets, {}};
  for (auto path : {"/", "", "/index.html", "/index.html?v=2", "/index.html#top"})
    EXPECT_EQ(find_asset(table, path), &assets[0]) << path;
  EXPECT_EQ(find_asset(table, "/missing.js"), nullptr);
  EXPECT_EQ(find_asset(table, "/INDEX.HTML"), nullptr);

  auto body = decompress_asset(assets[0]);
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(*body, "hello");
  EXPECT_FALSE(decompress_asset(assets[1]).ok());
  EXPECT_FALSE(decompress_asset(assets[2]).ok());
}

TEST(WorkerThread, RunsTheWorkOnAStackOfTheRequestedSize) {
  constexpr std::size_t kEightMiB = 8 * 1024 * 1024;
  std::size_t stack = 0;
  bool other_thread = false;
  pthread_t caller = pthread_self();
  auto ran = run_on_worker_thread(kEightMiB, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kEightMiB);  // joined: the result is visible at once
}

TEST(WorkerThread, FailsWithTheSystemsMessageWhenNoThreadCanBeMade) {
  bool ran = false;
  auto result = run_on_worker_thread(SIZE_MAX / 2, [&] { ran = true; });
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(ran);
  EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
}

// What the work throws stays on its thread: the program goes on, and the
// caller sees that the work did not finish.
TEST(WorkerThread, AnExceptionInTheWorkDoesNotEndTheProgram) {
  bool finished = false;
  auto ran = run_on_worker_thread(1024 * 1024, [&] {
    throw std::runtime_error("manifest builder failed");
    finished = true;
  });
  EXPECT_TRUE(ran.ok()) << ran.error();
  EXPECT_FALSE(finished);
}

}  // namespace
}  // namespace kavri::framework
