// Helpers of the scanner suites of both systems: files put into a tree,
// the relative paths of a listing, a table of the name and extension each
// listed file must carry, and a table of starting folders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "scanner.h"
#include "test_support.h"

namespace kavri::test {

inline void put(const std::filesystem::path& path, const std::string& content = "x") {
  std::filesystem::create_directories(path.parent_path());
  write_file(path, content);
}

inline std::vector<std::string> relative_paths(const std::vector<ScannedFileInfo>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.relative_path);
  return out;
}

struct FieldCase {
  const char* path;
  const char* name;
  const char* extension;
};

// Each case's file, found in the listing by its relative path, carries the
// case's name and extension.
inline void expect_fields(const std::vector<ScannedFileInfo>& files,
                          const std::vector<FieldCase>& cases) {
  std::map<std::string, ScannedFileInfo> by_path;
  for (const auto& f : files) by_path[f.relative_path] = f;
  for (const FieldCase& c : cases) {
    EXPECT_EQ(by_path[c.path].name, c.name) << c.path;
    EXPECT_EQ(by_path[c.path].extension, c.extension) << c.path;
  }
}

// A starting folder and what the scan of it gives: an error text, or the
// listing's relative paths in order.
struct StartCase {
  const char* name;
  std::string folder;
  std::string error;               // expected failure, or empty
  std::vector<std::string> paths;  // expected listing
};

inline void check_start_cases(const std::vector<StartCase>& cases) {
  for (const auto& c : cases) {
    auto result = scan_source_folder(c.folder);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    EXPECT_EQ(relative_paths(*result), c.paths) << c.name;
  }
}

}  // namespace kavri::test
