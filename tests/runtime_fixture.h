// A host install laid out in a temp folder, for the supervisor suites of
// both systems: the host's executable folder `app`, its working folder
// `work` (so "../scripts" is work/../scripts), a PATH with nothing on it,
// and no system folders, so that only what a test puts there can be found.
#pragma once

#include <filesystem>
#include <string>

#include "runtime_manager.h"
#include "stand_in_fixture.h"
#include "test_support.h"

namespace kavri::test {

class RuntimeManagerTest : public StandInTest {
 protected:
  RuntimeManagerTest()
      : StandInTest("serve"),
        app_(tmp_ / "app"),
        work_(tmp_ / "host" / "cwd"),
        exit_env_("KAVRI_TEST_EXIT_CODE", nullptr) {
    std::filesystem::create_directories(app_);
    std::filesystem::create_directories(work_);
  }

  RuntimeLayout layout() const {
    RuntimeLayout l;
    l.executable_path = app_ / program_file("kavri");
    l.working_folder = work_;
    l.search.system_folders.clear();
    return l;
  }

  void put_script(const std::string& relative) {
    std::filesystem::path p = work_ / relative;
    std::filesystem::create_directories(p.parent_path());
    write_file(p, "# stand-in daemon script\n");
  }

  bool record_written() const { return std::filesystem::exists(record_); }

  std::filesystem::path app_, work_;
  ScopedEnv exit_env_;
};

}  // namespace kavri::test
