// The case table runner of the path guard suites: each case's path and
// expected text have their placeholders filled in, then the guard's answer
// is compared with the expected resolved path or refusal text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "path_guard.h"
#include "test_support.h"

namespace kavri::test {

struct GuardCase {
  const char* name;
  std::string path;
  bool is_export;
  bool accepted;
  std::string expected;  // the resolved path when accepted, else the message
};

inline void check_guard_cases(const std::vector<GuardCase>& cases,
                              const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& c : cases) {
    auto result = validate_safe_path(expand(c.path, values), c.is_export);
    const std::string expected = expand(c.expected, values);
    if (c.accepted) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, expected) << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name << ": accepted as " << *result;
      EXPECT_EQ(result.error(), expected) << c.name;
    }
  }
}

}  // namespace kavri::test
