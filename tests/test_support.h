// Small helpers shared by the C++ suites of both systems: temp folders that
// clean up after themselves, whole files, environment variables for a scope,
// the working folder for a scope, polling, and the few names in which a
// Windows install differs from a Linux one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kavri::test {

// A fresh folder under the system temp folder, removed with everything in it
// when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// Creates each file (with its folders) below `root`, holding "x".
void make_files(const std::filesystem::path& root, const std::vector<std::string>& files);

// Sets a file's last-write time: whole seconds since 1970 (negative
// before) and nanoseconds past them, as far as the file system keeps them
// (Windows keeps steps of 100 ns).
void set_mtime(const std::filesystem::path& path, std::int64_t seconds, std::int64_t nanos);

// The text split at '\n'; a last line without one still counts.
std::vector<std::string> lines_of(const std::string& text);

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // value nullptr unsets
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_old_;
};

// Makes `to` the working folder for the lifetime of the object.
class CwdGuard {
 public:
  explicit CwdGuard(const std::filesystem::path& to) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  ~CwdGuard() { std::filesystem::current_path(old_); }
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  std::filesystem::path old_;
};

// How long a test waits for a process to reach a state by default; Wine
// starts processes more slowly than Linux does.
#ifdef _WIN32
inline constexpr std::chrono::milliseconds kProcessWait{10000};
#else
inline constexpr std::chrono::milliseconds kProcessWait{5000};
#endif

// Polls `done` every 20 ms; false when `limit` passed first.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = kProcessWait);

// Every occurrence of each key in `text` replaced by its value, keys in order.
std::string expand(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& values);

// A program's file name on this system: "python" or "python.exe".
std::string program_file(const std::string& name);

// A relative path written with '/' in this system's own form.
std::string native(const std::string& path);

// The interpreter inside a virtual environment, relative to its folder:
// ".venv/bin/python" or ".venv\Scripts\python.exe".
std::string venv_python(const std::string& venv = ".venv");

}  // namespace kavri::test
