// Scaffolding of the command suites of both systems: a real database and a
// supervisor on a port nothing listens on, files put below a temp root, JSON
// text quoting, and a table runner that compares each command's reply or
// rejection message.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "commands.h"
#include "db.h"
#include "ipc_json.h"
#include "peers/loopback_peer.h"
#include "runtime_manager.h"
#include "test_support.h"

namespace kavri::test {

// The text as a JSON string literal.
inline std::string quoted(const std::string& text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// Every byte value once, in order.
inline std::string all_bytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

struct Expect {
  const char* name;
  std::string command;
  std::string args;
  bool ok;
  std::string reply;  // the JSON reply, or the rejection message
};

inline void run_table(AppState& state, const std::vector<Expect>& cases) {
  for (const auto& c : cases) {
    auto result = dispatch_command(state, c.command, c.args);
    if (c.ok) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, c.reply) << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name << ": " << *result;
      EXPECT_EQ(result.error(), c.reply) << c.name;
    }
  }
}

// A program state on a real database in a temp folder. `base_` is the root
// as a page would send it, set by the system's fixture before SetUp here.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = init_db(tmp_ / "kavri.db");
    ASSERT_TRUE(conn.ok()) << conn.error();
    state_.conn.handle = std::move(conn.value());
    state_.runtime = std::make_shared<RuntimeManager>(free_loopback_port());
  }

  // A path below the root as a page would send it (`rel` in this system's
  // own separators).
  std::string path(const std::string& rel) const {
#ifdef _WIN32
    return base_ + "\\" + rel;
#else
    return base_ + "/" + rel;
#endif
  }
  void put(const std::string& rel, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    write_file(path(rel), content);
  }

  TempDir tmp_;
  std::string base_;
  AppState state_;
};

}  // namespace kavri::test
