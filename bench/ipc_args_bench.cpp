// Reading a command's arguments object with many keys: the time to parse and
// bind an object of N distinct keys, and one of N repeats of the same key,
// for two sizes. Usage: ipc_args_bench SMALL LARGE RUNS. Prints one line per
// shape with the median times and their ratio; linear reading gives a ratio
// near LARGE / SMALL, a quadratic one near its square. A last row compares
// 32,768 keys built to share one std::hash value with as many random keys of
// the same length: a page that knows the library's fixed seed can build such
// keys, and they must cost no more than twice the random ones. Exit status 1
// when a ratio is more than three times the linear one, or the colliding
// keys cost more than twice the random ones.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ipc_json.h"
#include "unicode_text.h"

namespace {

std::string object_of(std::size_t keys, bool distinct) {
  std::string text = "{";
  for (std::size_t i = 0; i < keys; ++i) {
    if (i > 0) text += ',';
    text += "\"" + (distinct ? "key" + std::to_string(i) : std::string("path")) +
            "\":" + std::to_string(i);
  }
  text += ",\"path\":\"/tmp/a.txt\"}";
  return text;
}

// --- Keys that collide in std::hash<std::string_view>. libstdc++ hashes
// eight bytes at a time, h = (h ^ mix(block)) * M, with mix invertible.
// Two blocks whose mixes differ only in the top bit leave states that differ
// only in the top bit (M is odd), and a second pair of blocks differing the
// same way cancels it; so two 16-byte units, each two such blocks, reach the
// same state from any state, and every string of k units chosen from the two
// has one hash: 2^k keys, whatever the seed.

constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ULL;

std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }

std::uint64_t mix(std::uint64_t block) { return shift_mix(block * kMul) * kMul; }

std::uint64_t unmix(std::uint64_t mixed) {
  std::uint64_t inverse = kMul;  // Newton's iteration for the inverse mod 2^64
  for (int i = 0; i < 5; ++i) inverse *= 2 - kMul * inverse;
  return shift_mix(mixed * inverse) * inverse;
}

// Valid UTF-8 without control characters, quotes or backslashes, as a
// page's key arrives. Each block is whole UTF-8 on its own, so any string of
// blocks is too.
bool plain_block(std::uint64_t block) {
  std::string text(8, ' ');
  for (int i = 0; i < 8; ++i) text[i] = static_cast<char>(block >> (8 * i));  // little-endian
  for (unsigned char c : text)
    if (c < 0x20 || c == '"' || c == '\\') return false;
  return kavri::is_valid_utf8(text);
}

std::string block_text(std::uint64_t block) {
  std::string out(8, ' ');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(block >> (8 * i));
  return out;
}

// Eight bytes of letters and two-byte characters (the top-bit difference
// rules out plain ASCII on both sides of a pair).
std::uint64_t random_block(std::mt19937_64& random) {
  std::uniform_int_distribution<int> ascii(0x21, 0x7e), wide(0x80, 0x7ff), coin(0, 1);
  std::string text;
  while (text.size() < 8) {
    if (coin(random) == 0) {
      text += static_cast<char>(ascii(random));
    } else {
      const int cp = wide(random);
      text += static_cast<char>(0xc0 | (cp >> 6));
      text += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  std::uint64_t block = 0;
  for (int i = 0; i < 8; ++i)
    block |= std::uint64_t(static_cast<unsigned char>(text[i])) << (8 * i);
  return block;
}

// Two plain blocks whose mixes differ only in the top bit.
std::pair<std::string, std::string> top_bit_pair(std::mt19937_64& random) {
  for (;;) {
    const std::uint64_t a = random_block(random);
    if (!plain_block(a)) continue;
    const std::uint64_t b = unmix(mix(a) ^ (1ULL << 63));
    if (plain_block(b)) return {block_text(a), block_text(b)};
  }
}

std::vector<std::string> colliding_keys(int units, std::mt19937_64& random) {
  const auto [a1, b1] = top_bit_pair(random);
  const auto [a2, b2] = top_bit_pair(random);
  const std::string unit[2] = {a1 + a2, b1 + b2};
  std::vector<std::string> keys;
  for (std::uint64_t n = 0; n < (1ULL << units); ++n) {
    std::string key;
    for (int u = 0; u < units; ++u) key += unit[(n >> u) & 1];
    keys.push_back(std::move(key));
  }
  return keys;
}

std::vector<std::string> random_keys(std::size_t count, std::size_t length,
                                     std::mt19937_64& random) {
  std::uniform_int_distribution<int> letter('a', 'z');
  std::vector<std::string> keys(count, std::string(length, ' '));
  for (auto& key : keys)
    for (auto& c : key) c = static_cast<char>(letter(random));
  return keys;
}

std::string object_of_keys(const std::vector<std::string>& keys) {
  std::string text = "{";
  for (const auto& key : keys) text += "\"" + key + "\":1,";
  text += "\"path\":\"/tmp/a.txt\"}";
  return text;
}

// Median seconds of parsing the text and binding its `path`.
double median_parse_seconds(const std::string& text, int runs) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    auto args = kavri::IpcArguments::parse(text);
    auto path = args.text("read_text_file", "path");
    const auto took = std::chrono::steady_clock::now() - start;
    if (!path.ok() || *path != "/tmp/a.txt") {
      std::fprintf(stderr, "the arguments did not read back: %s\n",
                   path.ok() ? path->c_str() : path.error().c_str());
      std::exit(2);
    }
    times.push_back(std::chrono::duration<double>(took).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t small = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  const std::size_t large = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 9;
  int status = 0;
  for (bool distinct : {true, false}) {
    const double a = median_parse_seconds(object_of(small, distinct), runs);
    const double b = median_parse_seconds(object_of(large, distinct), runs);
    std::printf(
        "%-15s %zu keys %.3f ms, %zu keys %.3f ms (medians of %d): ratio %.1fx "
        "(linear ~%.0fx, quadratic ~%.0fx)\n",
        distinct ? "distinct keys:" : "one key, again:", small, a * 1e3, large, b * 1e3, runs,
        b / a, double(large) / double(small), double(large) * large / (double(small) * small));
    if (b / a > 3.0 * double(large) / double(small)) status = 1;
  }

  std::mt19937_64 random(20261217);
  const auto colliding = colliding_keys(15, random);
  std::set<std::size_t> hashes;
  for (const auto& key : colliding) hashes.insert(std::hash<std::string_view>{}(key));
  const auto plain = random_keys(colliding.size(), colliding.front().size(), random);
  const double c = median_parse_seconds(object_of_keys(colliding), runs);
  const double r = median_parse_seconds(object_of_keys(plain), runs);
  std::printf(
      "%-15s %zu keys of %zu bytes with %zu std::hash value(s) %.3f ms, as many random keys "
      "%.3f ms (medians of %d): ratio %.2fx (at most 2x)\n",
      "colliding keys:", colliding.size(), colliding.front().size(), hashes.size(), c * 1e3,
      r * 1e3, runs, c / r);
  if (c / r > 2.0) status = 1;
  return status;
}
