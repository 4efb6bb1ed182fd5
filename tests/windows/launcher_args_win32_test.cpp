// The launcher with text outside the ANSI code page: its own arguments, and
// the folder it is installed in, reach the daemon unchanged (as argument,
// working folder and PYTHONPATH).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_fixture.h"
#include "platform/fs.h"
#include "test_support.h"
#include "win32_test_helpers.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using test::install_test_daemon;
using test::read_record;

// The shared launcher fixture, used as it is under this suite's name.
class Win32LauncherArgsTest : public test::LauncherTest {};

TEST_F(Win32LauncherArgsTest, TextOutsideTheCodePageArrivesUnchanged) {
  // A folder name mixing characters that no single ANSI code page holds.
  const std::string folder_name = "données 日本 \xF0\x9F\x93\x8A";
  const fs::path bin = tmp_ / platform::path_from_utf8(folder_name) / "bin";
  fs::create_directories(bin);
  // The launcher runs from inside that folder, so the script and runtime it uses lie below the
  // same name.
  fs::copy_file(test::kLauncher, bin / "kavri_daemon.exe");
  install_test_daemon(bin / "runtime" / "python.exe");
  put_file(bin / "scripts" / "desktop_daemon.py");

  for (const std::string& host : {std::string("h\xC3\xA9\xE6\x97\xA5x"), std::string("ǅ ünï")}) {
    SCOPED_TRACE(host);
    // Removing the record first means a record left by the previous host cannot pass the checks
    // below.
    fs::remove(record_);
    test::LaunchedProgram launcher(bin / "kavri_daemon.exe", {host, port_text()}, stderr_);
    ASSERT_TRUE(launcher.started());
    EXPECT_EQ(launcher.finish(test::kLauncherRunLimit), std::optional<int>(0));
    EXPECT_EQ(test::read_file(stderr_), test::kExited3);
    ASSERT_TRUE(fs::exists(record_));
    const auto r = read_record(record_);
    // Script path, host and port, in that order.
    ASSERT_EQ(r.args.size(), 3u);
    EXPECT_TRUE(test::win32::same_file(platform::path_from_utf8(r.args[0]),
                                       bin / "scripts" / "desktop_daemon.py"))
        << r.args[0];
    // same_file compares the file itself; this also requires the folder name to appear in the text
    // as written.
    EXPECT_NE(r.args[0].find(folder_name), std::string::npos) << r.args[0];
    EXPECT_EQ(r.args[1], host);
    EXPECT_EQ(r.args[2], port_text());
    EXPECT_TRUE(test::names_folder(r.cwd, bin));
    // substr(11) skips "PYTHONPATH=", which is 11 characters long; the next check confirms that
    // prefix.
    EXPECT_TRUE(test::win32::same_file(platform::path_from_utf8(r.pythonpath.substr(11)), bin))
        << r.pythonpath;
    EXPECT_EQ(r.pythonpath.rfind("PYTHONPATH=", 0), 0u) << r.pythonpath;
  }
}

}  // namespace
}  // namespace kavri
