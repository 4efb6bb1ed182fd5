// Folder scan benchmark. "generate DIR N" builds a tree of N small files
// (20 folders of 20 subfolders, a few skipped folders among them); "time DIR
// RUNS" scans it the way scan_directory does and prints one line per run:
// files listed, wall seconds of the scan, of the scan with its JSON reply, and
// the reply's length.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "scanner.h"

namespace {

int generate(const std::string& root, long count) {
  ::mkdir(root.c_str(), 0755);
  const long folders = 400;
  const long per_folder = (count + folders - 1) / folders;
  long made = 0;
  for (int a = 0; a < 20 && made < count; ++a) {
    const std::string top = root + "/dept" + std::to_string(a);
    ::mkdir(top.c_str(), 0755);
    for (int b = 0; b < 20 && made < count; ++b) {
      const std::string dir = top + "/case" + std::to_string(b);
      ::mkdir(dir.c_str(), 0755);
      for (long f = 0; f < per_folder && made < count; ++f, ++made) {
        const std::string path = dir + "/invoice-" + std::to_string(f) + (f % 3 ? ".pdf" : ".csv");
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
          std::perror(path.c_str());
          return 1;
        }
        const std::string body(static_cast<std::size_t>(f % 700), 'x');
        if (::write(fd, body.data(), body.size()) < 0) return 1;
        ::close(fd);
      }
    }
  }
  return 0;
}

int time_scan(const std::string& root, int runs) {
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto files = kavri::scan_source_folder(root);
    if (!files) {
      std::fprintf(stderr, "%s\n", files.error().c_str());
      return 1;
    }
    const auto t1 = std::chrono::steady_clock::now();
    const std::string json = kavri::to_json_text(*files);
    const auto t2 = std::chrono::steady_clock::now();
    std::printf("%zu %.6f %.6f %zu\n", files->size(),
                std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t2 - t0).count(), json.size());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "generate") == 0)
    return generate(argv[2], std::atol(argv[3]));
  if (argc >= 4 && std::strcmp(argv[1], "time") == 0) return time_scan(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: %s generate DIR N | time DIR RUNS\n", argv[0]);
  return 2;
}
