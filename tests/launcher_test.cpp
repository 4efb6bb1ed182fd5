// The launcher kavri_daemon run as a real program: copied into temp layouts
// with stand-in interpreters that write down how they were started, and once
// against the real daemon.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bin/port_argument.h"
#include "health_exchange.h"
#include "peers/loopback_peer.h"
#include "runtime_manager.h"
#include "test_support.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

const fs::path kLauncher = KAVRI_DAEMON_BINARY;
const fs::path kTestDaemon = fs::path(KAVRI_DAEMON_BINARY).parent_path() / "kavri_test_daemon";
const fs::path kRealScript = fs::path(KAVRI_SOURCE_DIR) / "scripts" / "desktop_daemon.py";

constexpr fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;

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

bool wait_for(const std::function<bool()>& done, milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

struct Record {
  std::string argv0;
  std::vector<std::string> args;
  std::string cwd;
  std::string pythonpath;
  std::string product;
  pid_t pid = -1;
};

Record read_record(const fs::path& file) {
  Record r;
  for (const auto& line : lines_of(test::read_file(file))) {
    if (line.rfind("argv0=", 0) == 0) r.argv0 = line.substr(6);
    if (line.rfind("arg=", 0) == 0) r.args.push_back(line.substr(4));
    if (line.rfind("cwd=", 0) == 0) r.cwd = line.substr(4);
    if (line.rfind("PYTHONPATH", 0) == 0) r.pythonpath = line;
    if (line.rfind("KAVRI_PRODUCT_NAME=", 0) == 0) r.product = line.substr(19);
    if (line.rfind("pid=", 0) == 0) r.pid = std::stoi(line.substr(4));
  }
  return r;
}

TEST(LauncherPortArgumentTest, StrictDecimalReading) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  const std::vector<Case> cases = {
      {"8765", 8765},   {"+8765", 8765},  {"08765", 8765}, {"0", 0},
      {"65535", 65535}, {"000001", 1},    {"-1", {}},      {"65536", {}},
      {"abc", {}},      {"", {}},         {" 1", {}},      {"1 ", {}},
      {"+", {}},        {"++1", {}},      {"+-1", {}},     {"99999999999999999999", {}},
      {"12a", {}},      {"\xD9\xA1", {}},  // Arabic-Indic one
  };
  for (const auto& c : cases) EXPECT_EQ(read_port_argument(c.text), c.port) << "'" << c.text << "'";
}

// An install laid out in a temp folder: the launcher copied to root/bin (a
// copy, since it finds its folder through its own resolved path), stand-in
// interpreters placed by each test, and nothing on PATH.
class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest()
      : root_(tmp_ / "root"),
        bin_(root_ / "bin"),
        record_(tmp_ / "record.txt"),
        probes_(tmp_ / "probes.txt"),
        stderr_(tmp_ / "stderr.txt"),
        port_(test::free_loopback_port()),
        path_env_("PATH", (tmp_ / "empty-path").c_str()),
        record_env_("KAVRI_TEST_RECORD", record_.c_str()),
        probes_env_("KAVRI_TEST_PROBES", probes_.c_str()),
        mode_env_("KAVRI_TEST_MODE", "exit:3"),
        pythonpath_env_("PYTHONPATH", "/inherited/python/path"),
        product_env_("KAVRI_PRODUCT_NAME", "Inherited") {
    fs::create_directories(bin_);
    fs::create_directories(tmp_ / "empty-path");
    fs::copy_file(kLauncher, bin_ / "kavri_daemon");
  }

  void install_test_daemon(const fs::path& where) {
    fs::create_directories(where.parent_path());
    fs::create_symlink(kTestDaemon, where);
  }
  void install_unstartable(const fs::path& where) {
    fs::create_directories(where.parent_path());
    test::write_file(where, "#!/nonexistent/interpreter\n");
    fs::permissions(where, kExecutable);
  }
  void put_file(const fs::path& where) {
    fs::create_directories(where.parent_path());
    test::write_file(where, "# stand-in daemon script\n");
  }

  test::ProgramRun start(std::vector<std::string> args) {
    return test::ProgramRun::start(bin_ / "kavri_daemon", std::move(args), stderr_);
  }

  // Runs the launcher to its end and returns its standard error.
  std::string run(std::vector<std::string> args, milliseconds limit = milliseconds(15000)) {
    auto launcher = start(std::move(args));
    auto code = launcher.finish(limit);
    EXPECT_EQ(code, std::optional<int>(0)) << "the launcher always exits with 0 (and in time)";
    return test::read_file(stderr_);
  }

  std::string port_text() const { return std::to_string(port_); }

  test::TempDir tmp_;
  fs::path root_, bin_, record_, probes_, stderr_;
  std::uint16_t port_;
  test::ScopedEnv path_env_, record_env_, probes_env_, mode_env_, pythonpath_env_, product_env_;
};

const std::string kExited3 =
    "[KavriDaemon] Daemon exited unexpectedly: ExitStatus(ExitStatus(3))\n";

// The first interpreter candidate that is there wins.
TEST_F(LauncherTest, InterpreterCandidatesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> stand_ins;    // relative to bin/
    std::vector<std::string> unstartable;  // relative to bin/
    std::string interpreter;               // argv[0] the daemon sees
    std::vector<std::string> probed;
  };
  const std::string b = bin_.string();
  const std::vector<Case> cases = {
      {"runtime first",
       {"runtime/python", ".venv/bin/python", "../.venv/bin/python", "python"},
       {},
       b + "/runtime/python",
       {}},
      {"then .venv",
       {".venv/bin/python", "../.venv/bin/python", "python"},
       {},
       b + "/.venv/bin/python",
       {}},
      {"then ../.venv, the path kept as joined",
       {"../.venv/bin/python", "python"},
       {},
       b + "/../.venv/bin/python",
       {}},
      {"an unstartable runtime/python still wins: it exists",
       {"python"},
       {"runtime/python"},
       "",
       {}},
      {"then the bare name python, found beside the launcher",
       {"python", "py"},
       {},
       "python",
       {"python"}},
      {"python cannot start: py", {"py", "python3"}, {"python"}, "py", {"py"}},
      {"python and py cannot start: python3",
       {"python3"},
       {"python", "py"},
       "python3",
       {"python3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / ".venv");
    for (const char* d : {"runtime", ".venv", "scripts"}) fs::remove_all(bin_ / d);
    for (const char* f : {"python", "py", "python3"}) fs::remove(bin_ / f);
    fs::remove(record_);
    fs::remove(probes_);
    for (const auto& s : c.stand_ins) install_test_daemon(bin_ / s);
    for (const auto& s : c.unstartable) install_unstartable(bin_ / s);
    put_file(bin_ / "scripts" / "desktop_daemon.py");

    std::string err = run({"127.0.0.1", port_text()});
    if (c.interpreter.empty()) {
      EXPECT_EQ(err,
                "[KavriDaemon] Failed to spawn child process: No such file or directory (os "
                "error 2)\n");
      EXPECT_FALSE(fs::exists(record_));
      continue;
    }
    EXPECT_EQ(err, kExited3);
    ASSERT_TRUE(fs::exists(record_));
    Record r = read_record(record_);
    EXPECT_EQ(r.argv0, c.interpreter);
    EXPECT_EQ(r.args, (std::vector<std::string>{(bin_ / "scripts" / "desktop_daemon.py").string(),
                                                "127.0.0.1", port_text()}));
    std::vector<std::string> probed;
    if (fs::exists(probes_))
      for (const auto& line : lines_of(test::read_file(probes_)))
        probed.push_back(fs::path(line.substr(0, line.find(' '))).filename().string());
    EXPECT_EQ(probed, c.probed);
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
  install_test_daemon(bin_ / "runtime" / "python");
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
    EXPECT_EQ(r.cwd, c.real_cwd.string());
    EXPECT_EQ(r.product, "Kavri");
  }
}

TEST_F(LauncherTest, ResolveAndSpawnErrors) {
  // No script anywhere (root/.. is the temp folder, which has no scripts/).
  install_test_daemon(bin_ / "runtime" / "python");
  EXPECT_EQ(run({"127.0.0.1", port_text()}),
            "[KavriDaemon] Error: desktop_daemon.py script not found.\n");

  // An interpreter that is there but cannot be executed.
  fs::remove(bin_ / "runtime" / "python");
  test::write_file(bin_ / "runtime" / "python", "not a program");
  put_file(bin_ / "scripts" / "desktop_daemon.py");
  EXPECT_EQ(run({"127.0.0.1", port_text()}),
            "[KavriDaemon] Failed to spawn child process: Permission denied (os error 13)\n");
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(LauncherTest, MissingInterpreterIsReportedBeforeAMissingScript) {
  for (const char* name : {"python", "py", "python3"}) {
    platform::ProgramSearch search;
    search.own_folder = bin_;
    if (platform::find_program(name, search))
      GTEST_SKIP() << "this machine has '" << name
                   << "' in its system folders, so the launcher always finds an interpreter";
  }
  EXPECT_EQ(run({"127.0.0.1", port_text()}),
            "[KavriDaemon] Error: Python runtime executable not found.\n");
}

TEST_F(LauncherTest, HealthyDaemonMeansSilentExit) {
  test::LoopbackPeer peer(test::reply_with({test::kHealthyReply}));
  install_test_daemon(bin_ / "runtime" / "python");
  put_file(bin_ / "scripts" / "desktop_daemon.py");
  EXPECT_EQ(run({"127.0.0.1", std::to_string(peer.port())}), "");
  EXPECT_FALSE(fs::exists(record_)) << "nothing may be started";
  EXPECT_EQ(peer.received(), health_request(peer.port()));
}

TEST_F(LauncherTest, StatusLineAloneIsNotHealthyForTheLauncher) {
  // Healthy for the host, not for the launcher: it starts its own daemon.
  test::LoopbackPeer peer(test::reply_with({"HTTP/1.1 200 OK\r\n\r\n{\"status\":\"BUSY\"}"}));
  install_test_daemon(bin_ / "runtime" / "python");
  put_file(bin_ / "scripts" / "desktop_daemon.py");
  EXPECT_EQ(run({"127.0.0.1", std::to_string(peer.port())}), kExited3);
  EXPECT_TRUE(fs::exists(record_));
}

// Without a usable port argument the port is 8765, which this test then
// needs free of any daemon.
TEST_F(LauncherTest, DefaultsWhenArgumentsAreMissingOrUnreadable) {
  if (probe_health(8765, kLauncherHealthProbe))
    GTEST_SKIP() << "a daemon already answers on port 8765";
  install_test_daemon(bin_ / "runtime" / "python");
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
    if (probe_health(8765, kLauncherHealthProbe))
      GTEST_SKIP() << "a daemon started answering on port 8765";
    fs::remove(record_);
    EXPECT_EQ(run(c.args), kExited3);
    ASSERT_TRUE(fs::exists(record_));
    EXPECT_EQ(read_record(record_).args, c.daemon_args);
  }
}

// Once healthy, the launcher lives exactly as long as its daemon.
TEST_F(LauncherTest, WaitsForTheDaemonAndEndsWithIt) {
  test::ScopedEnv mode("KAVRI_TEST_MODE", "serve");
  install_test_daemon(bin_ / "runtime" / "python");
  put_file(bin_ / "scripts" / "desktop_daemon.py");
  auto launcher = start({"127.0.0.1", port_text()});
  ASSERT_TRUE(wait_for([&] { return probe_health(port_, kLauncherHealthProbe); }, seconds(10)));
  // Past its first poll it has seen the daemon healthy and waits for it.
  std::this_thread::sleep_for(milliseconds(1200));
  EXPECT_TRUE(launcher.running());

  send_shutdown_request(port_);
  EXPECT_EQ(launcher.finish(milliseconds(5000)), std::optional<int>(0));
  EXPECT_EQ(test::read_file(stderr_), "");
  EXPECT_FALSE(probe_health(port_, kHostHealthProbe));
}

TEST_F(LauncherTest, EndingTheLauncherLeavesTheDaemonRunning) {
  test::ScopedEnv mode("KAVRI_TEST_MODE", "serve");
  install_test_daemon(bin_ / "runtime" / "python");
  put_file(bin_ / "scripts" / "desktop_daemon.py");
  auto launcher = start({"127.0.0.1", port_text()});
  ASSERT_TRUE(wait_for([&] { return probe_health(port_, kLauncherHealthProbe); }, seconds(10)));
  pid_t daemon = read_record(record_).pid;

  // Signal the launcher's whole process group, as a terminal would.
  ::kill(-launcher.pid, SIGKILL);
  launcher.finish(milliseconds(5000));
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(test::process_alive(daemon));
  EXPECT_TRUE(probe_health(port_, kLauncherHealthProbe));

  send_shutdown_request(port_);
  EXPECT_TRUE(wait_for([&] { return !test::process_alive(daemon); }, seconds(5)));
}

// The one run of the full watch: 80 polls of 500 ms, about 40 seconds.
TEST_F(LauncherTest, NoHealthyAnswerWithinTheWatchLeavesTheDaemonRunning) {
  test::ScopedEnv mode("KAVRI_TEST_MODE", "sleep");
  install_test_daemon(bin_ / "runtime" / "python");
  put_file(bin_ / "scripts" / "desktop_daemon.py");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run({"127.0.0.1", port_text()}, milliseconds(70000)),
            "[KavriDaemon] Timeout waiting for daemon health check.\n");
  EXPECT_GE(std::chrono::steady_clock::now() - started, seconds(40));
  Record r = read_record(record_);
  EXPECT_TRUE(test::process_alive(r.pid)) << "the daemon is left running";
  ::kill(r.pid, SIGKILL);
}

// The launcher with the real daemon script: it starts it, the daemon
// answers, and the shutdown request ends both.
class RealDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kRealScript)) GTEST_SKIP() << "scripts/desktop_daemon.py is not there yet";
    fs::create_directories(bin_);
    fs::copy_file(kLauncher, bin_ / "kavri_daemon");
    fs::create_directory_symlink(kRealScript.parent_path(), bin_ / "scripts");
  }

  test::TempDir tmp_;
  fs::path bin_ = tmp_ / "bin";
  std::uint16_t port_ = test::free_loopback_port();
  test::ScopedEnv data_env_{"KAVRI_DAEMON_DATA_DIR", (tmp_ / "data").c_str()};
};

TEST_F(RealDaemonTest, LauncherStartsItAndShutdownEndsBoth) {
  auto launcher = test::ProgramRun::start(bin_ / "kavri_daemon",
                                          {"127.0.0.1", std::to_string(port_)}, tmp_ / "err.txt");
  ASSERT_TRUE(wait_for([&] { return probe_health(port_, kLauncherHealthProbe); }, seconds(30)))
      << test::read_file(tmp_ / "err.txt");
  // Past its next poll the launcher has seen the daemon healthy too.
  std::this_thread::sleep_for(milliseconds(1200));
  EXPECT_TRUE(launcher.running());

  send_shutdown_request(port_);
  EXPECT_EQ(launcher.finish(milliseconds(15000)), std::optional<int>(0));
  EXPECT_FALSE(probe_health(port_, kHostHealthProbe));
}

TEST_F(RealDaemonTest, SupervisorStartsTheRealLauncherAndStopsBoth) {
  RuntimeLayout layout;
  layout.executable_path = bin_ / "kavri";
  layout.working_folder = tmp_.path();
  RuntimeManager manager(port_, layout);
  testing::internal::CaptureStdout();
  auto started = manager.start_daemon();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(out, "[RuntimeManager] Spawning daemon: \"" + (bin_ / "kavri_daemon").string() +
                     "\" with args []\n[RuntimeManager] Daemon spawned successfully.\n");
  ASSERT_TRUE(wait_for([&] { return manager.get_status_info().is_ready; }, seconds(30)));
  // Let the launcher's own next poll see it healthy, so that it is waiting
  // for the daemon (and not still watching) when the daemon ends.
  std::this_thread::sleep_for(milliseconds(1200));

  // The daemon exits on the request; the launcher, waiting for it, follows
  // within the checks.
  testing::internal::CaptureStdout();
  manager.stop_daemon();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[RuntimeManager] Stopping Kavri runtime...\n"
            "[RuntimeManager] Child daemon exited cleanly with status: "
            "ExitStatus(ExitStatus(0))\n");
  EXPECT_FALSE(manager.is_healthy());
}

}  // namespace
}  // namespace kavri
