// The parts of test_support.h that are the same on both systems.
#include "test_support.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kavri::test {

// Existing content is cut off. Binary mode keeps newlines as given on Windows, and a path that
// cannot be opened throws instead of writing nothing.
void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << content;
}

// The whole file is read through its buffer; binary mode keeps "\r\n" as it is stored.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each path is built from a UTF-8 u8string, so the bytes are read as UTF-8 on both systems instead
// of in the Windows code page; every file holds "x".
void make_files(const std::filesystem::path& root, const std::vector<std::string>& files) {
  for (const auto& file : files) {
    const std::filesystem::path path =
        root / std::filesystem::path(std::u8string(file.begin(), file.end()));
    std::filesystem::create_directories(path.parent_path());
    write_file(path, "x");
  }
}

// The text is split on '\n' only, so a trailing newline adds no empty last line and empty text
// gives no lines: "a\n\nb" gives "a", "", "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The condition is polled every 20 ms and is checked before the deadline, so one that becomes true
// exactly at the limit still counts.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Keys are replaced in the order given, every occurrence each, so a later key also sees text that
// an earlier value put in.
std::string expand(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key)) {
      text.replace(pos, key.size(), value);
    }
  }
  return text;
}

#ifdef _WIN32
std::string program_file(const std::string& name) { return name + ".exe"; }

// On Windows, forward slashes become backslashes; elsewhere the path is returned as it is.
std::string native(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// The venv interpreter sits under Scripts with .exe on Windows, and under bin elsewhere.
std::string venv_python(const std::string& venv) { return native(venv + "/Scripts/python.exe"); }
#else
std::string program_file(const std::string& name) { return name; }

std::string native(const std::string& path) { return path; }

std::string venv_python(const std::string& venv) { return venv + "/bin/python"; }
#endif

}  // namespace kavri::test
