// Reading a command's arguments object with many keys: the time to parse and
// bind an object of N distinct keys, and one of N repeats of the same key,
// for two sizes. Usage: ipc_args_bench SMALL LARGE RUNS. Prints one line per
// shape with the median times and their ratio; linear reading gives a ratio
// near LARGE / SMALL, a quadratic one near its square. Exit status 1 when a
// ratio is more than three times the linear one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ipc_json.h"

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
  return status;
}
