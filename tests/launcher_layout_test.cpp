// The launcher kavri_daemon run as a real program on either system: copied
// into temp layouts with the stand-in daemon as its interpreter (runtime/,
// .venv, ../.venv or a bare name beside it), the stand-in writing down how
// it was started; which candidate wins, where the script may be, and how the
// launcher watches the daemon it started.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "health_exchange.h"
#include "launcher_fixture.h"
#include "peers/loopback_peer.h"
#include "stand_in_daemon.h"
#include "test_support.h"

namespace kavri::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A program below a folder, "/" written in the system's form and the
// system's program suffix added: runtime/python or runtime\python.exe.
std::string program_path(const std::string& relative) {
  return native(relative.substr(0, relative.rfind('/') + 1)) +
         program_file(relative.substr(relative.rfind('/') + 1));
}

// The first interpreter candidate that is there wins.
TEST_F(LauncherTest, InterpreterCandidatesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> stand_ins;    // relative to bin
    std::vector<std::string> unstartable;  // relative to bin
    std::string interpreter;               // argv[0] the daemon sees; empty: no start
    std::vector<std::string> probed;
  };
  const std::string b = bin_.string() + native("/");
  const std::string runtime = program_path("runtime/python");
  const std::string venv = venv_python(".venv");
  const std::string parent_venv = venv_python("../.venv");
  const std::string python = program_file("python");
  const std::string py = program_file("py");
  const std::string python3 = program_file("python3");
  const std::vector<Case> cases = {
      {"runtime first", {runtime, venv, parent_venv, python}, {}, b + runtime, {}},
      {"then .venv", {venv, parent_venv, python}, {}, b + venv, {}},
      {"then ../.venv, the path kept as joined", {parent_venv, python}, {}, b + parent_venv, {}},
      {"an unstartable runtime python still wins: it exists", {python}, {runtime}, "", {}},
      {"then the bare name python, found beside the launcher",
       {python, py},
       {},
       "python",
       {"python"}},
      {"python cannot start: py", {py, python3}, {python}, "py", {"py"}},
      {"python and py cannot start: python3", {python3}, {python, py}, "python3", {"python3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / ".venv");
    for (const char* d : {"runtime", ".venv", "scripts"}) fs::remove_all(bin_ / d);
    for (const char* f : {"python", "py", "python3"}) fs::remove(bin_ / program_file(f));
    fs::remove(record_);
    fs::remove(probes_);
    for (const auto& s : c.stand_ins) install_test_daemon(bin_ / s);
    for (const auto& s : c.unstartable) install_unstartable(bin_ / s);
    put_file(bin_ / "scripts" / "desktop_daemon.py");

    const std::string err = run({"127.0.0.1", port_text()});
    if (c.interpreter.empty()) {
      EXPECT_EQ(err,
                "[KavriDaemon] Failed to spawn child process: " + unstartable_error_text() + "\n");
      EXPECT_FALSE(fs::exists(record_));
      continue;
    }
    EXPECT_EQ(err, kExited3);
    ASSERT_TRUE(fs::exists(record_));
    Record r = read_record(record_);
    EXPECT_EQ(r.argv0, c.interpreter);
    EXPECT_EQ(r.args, (std::vector<std::string>{(bin_ / "scripts" / "desktop_daemon.py").string(),
                                                "127.0.0.1", port_text()}));
    EXPECT_EQ(probed(), c.probed);
  }
}

// Working folder and PYTHONPATH are the script's grandparent, as joined.
TEST_F(LauncherTest, ScriptPlacesAndTheGrandparentRule) {
  struct Case {
    const char* name;
    std::vector<fs::path> scripts;
    fs::path script;    // the path the daemon is given
    fs::path folder;    // PYTHONPATH, exactly
    fs::path real_cwd;  // the working folder, as the daemon sees it resolved
  };
  const std::vector<Case> cases = {
      {"scripts/ beside the launcher",
       {bin_ / "scripts" / "desktop_daemon.py"},
       bin_ / "scripts" / "desktop_daemon.py",
       bin_,
       bin_},
      {"directly beside the launcher",
       {bin_ / "desktop_daemon.py"},
       bin_ / "desktop_daemon.py",
       root_,
       root_},
      {"../scripts/",
       {root_ / "scripts" / "desktop_daemon.py"},
       bin_ / ".." / "scripts" / "desktop_daemon.py",
       bin_ / "..",
       root_},
      {"scripts/ wins over the others",
       {bin_ / "scripts" / "desktop_daemon.py", bin_ / "desktop_daemon.py",
        root_ / "scripts" / "desktop_daemon.py"},
       bin_ / "scripts" / "desktop_daemon.py",
       bin_,
       bin_},
  };
  install_test_daemon(bin_ / program_path("runtime/python"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin_ / "scripts");
    fs::remove_all(root_ / "scripts");
    fs::remove(bin_ / "desktop_daemon.py");
    fs::remove(record_);
    for (const auto& s : c.scripts) put_file(s);

    EXPECT_EQ(run({"0.0.0.0", port_text(), "ignored", "also ignored"}), kExited3);
    ASSERT_TRUE(fs::exists(record_));
    Record r = read_record(record_);
    // The host argument reaches the daemon unchanged; the probes still went
    // to 127.0.0.1, or the launcher would not have started anything.
    EXPECT_EQ(r.args, (std::vector<std::string>{c.script.string(), "0.0.0.0", port_text()}));
    EXPECT_EQ(r.pythonpath, "PYTHONPATH=" + c.folder.string());
#ifdef _WIN32
    // Names are case-insensitive there: the replaced value must not sit
    // beside the inherited one.
    EXPECT_EQ(r.pythonpath_count, 1);
#endif
    EXPECT_TRUE(names_folder(r.cwd, c.real_cwd));
    EXPECT_EQ(r.product, "Kavri");
  }
}

// Once healthy, the launcher lives exactly as long as its daemon, however
// many polls the daemon needed to answer.
TEST_F(LauncherTest, WaitsForTheDaemonAndEndsWithIt) {
  struct Case {
    const char* name;
    const char* mode;
  };
  const std::vector<Case> cases = {
      {"answers at the first poll", "serve"},
      {"answers only after several polls", "serve-after:2600"},
  };
  install_test_daemon(bin_ / program_path("runtime/python"));
  put_file(bin_ / "scripts" / "desktop_daemon.py");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record_);
    ScopedEnv mode("KAVRI_TEST_MODE", c.mode);
    LaunchedProgram launcher(launcher_, {"127.0.0.1", port_text()}, stderr_);
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(wait_for([&] { return fs::exists(record_); }, kDaemonUpLimit));
    ASSERT_TRUE(
        wait_for([&] { return probe_health(port_, kLauncherHealthProbe); }, kDaemonUpLimit));
    // Past its next poll it has seen the daemon healthy and waits for it.
    std::this_thread::sleep_for(milliseconds(1200));
    EXPECT_TRUE(launcher.running());

    send_shutdown_request(port_);
    EXPECT_EQ(launcher.finish(kLauncherEndLimit), std::optional<int>(0));
    EXPECT_EQ(read_file(stderr_), "") << "no line on the healthy path";
    EXPECT_FALSE(probe_health(port_, kHostHealthProbe));
  }
}

// What the launcher says when it finds no interpreter or no script. Its test
// build is shown system folders without any Python, as a machine without one
// would have; the interpreter is looked for first.
TEST_F(LauncherTest, ResolveErrors) {
  struct Case {
    const char* name;
    bool interpreter;
    bool script;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"neither", false, false, "[KavriDaemon] Error: Python runtime executable not found.\n"},
      {"a script but no interpreter", false, true,
       "[KavriDaemon] Error: Python runtime executable not found.\n"},
      // root/.. is the temp folder, which has no scripts/ either.
      {"an interpreter but no script", true, false,
       "[KavriDaemon] Error: desktop_daemon.py script not found.\n"},
  };
  fs::copy_file(kLauncherTestBuild, launcher_, fs::copy_options::overwrite_existing);
  ScopedEnv no_system_folders("KAVRI_TEST_SYSTEM_FOLDERS", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin_ / "runtime");
    fs::remove_all(bin_ / "scripts");
    if (c.interpreter) install_test_daemon(bin_ / program_path("runtime/python"));
    if (c.script) put_file(bin_ / "scripts" / "desktop_daemon.py");
    EXPECT_EQ(run({"127.0.0.1", port_text()}), c.line);
    EXPECT_FALSE(fs::exists(record_)) << "nothing may be started";
  }
}

// A daemon that answers the launcher's probe: the launcher leaves at once,
// silently, having sent exactly one health request. A reply with "200 OK"
// but without "HEALTHY" is healthy for the host only: the launcher starts
// its own daemon.
TEST_F(LauncherTest, OnlyAFullyHealthyAnswerMeansASilentExit) {
  install_test_daemon(bin_ / program_path("runtime/python"));
  put_file(bin_ / "scripts" / "desktop_daemon.py");

  LoopbackPeer healthy(reply_with({kHealthyReply}));
  EXPECT_EQ(run({"127.0.0.1", std::to_string(healthy.port())}), "");
  EXPECT_FALSE(fs::exists(record_)) << "nothing may be started";
  EXPECT_EQ(healthy.received(), health_request(healthy.port()));

  LoopbackPeer status_only(reply_with({"HTTP/1.1 200 OK\r\n\r\n{\"status\":\"BUSY\"}"}));
  EXPECT_EQ(run({"127.0.0.1", std::to_string(status_only.port())}), kExited3);
  EXPECT_TRUE(fs::exists(record_));
}

// Machine-wide: without a usable port argument the port is 8765, which this
// test then needs free of any daemon (on Windows it runs alone).
TEST_F(LauncherTest, MachineWideDefaultsWhenArgumentsAreMissingOrUnreadable) {
  if (probe_health(8765, kLauncherHealthProbe))
    GTEST_SKIP() << "a daemon already answers on port 8765";
  install_test_daemon(bin_ / program_path("runtime/python"));
  put_file(bin_ / "scripts" / "desktop_daemon.py");
  const std::string script = (bin_ / "scripts" / "desktop_daemon.py").string();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> daemon_args;
  };
  const std::vector<Case> cases = {
      {{}, {script, "127.0.0.1", "8765"}},
      {{"my-host"}, {script, "my-host", "8765"}},
      {{"", "abc"}, {script, "", "8765"}},
      {{"127.0.0.1", "-1"}, {script, "127.0.0.1", "8765"}},
      {{"127.0.0.1", "65536"}, {script, "127.0.0.1", "8765"}},
      {{"127.0.0.1", ""}, {script, "127.0.0.1", "8765"}},
      {{"127.0.0.1", " 1"}, {script, "127.0.0.1", "8765"}},
      {{"127.0.0.1", "+08765"}, {script, "127.0.0.1", "8765"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fs::remove(record_);
    EXPECT_EQ(run(c.args), kExited3);
    ASSERT_TRUE(fs::exists(record_));
    EXPECT_EQ(read_record(record_).args, c.daemon_args);
  }
}

// The one run of the full watch: 80 polls of 500 ms, about 40 seconds.
TEST_F(LauncherTest, NoHealthyAnswerWithinTheWatchLeavesTheDaemonRunning) {
  ScopedEnv mode("KAVRI_TEST_MODE", "sleep");
  install_test_daemon(bin_ / program_path("runtime/python"));
  put_file(bin_ / "scripts" / "desktop_daemon.py");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run({"127.0.0.1", port_text()}, kFullWatchLimit),
            "[KavriDaemon] Timeout waiting for daemon health check.\n");
  EXPECT_GE(std::chrono::steady_clock::now() - started, seconds(40));
  const Record r = read_record(record_);
  EXPECT_TRUE(daemon_alive(r.pid)) << "the daemon is left running";
  end_daemon(r.pid);
}

}  // namespace
}  // namespace kavri::test
