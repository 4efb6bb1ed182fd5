// The runtime supervisor against real child processes: a stand-in daemon
// (kavri_test_daemon) placed where the supervisor looks for the launcher or
// an interpreter, loopback peers for the health probe, and the stdout lines
// the supervisor writes.
#include "runtime_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "health_exchange.h"
#include "peers/loopback_peer.h"
#include "runtime_fixture.h"
#include "stand_in_daemon.h"
#include "stand_in_fixture.h"
#include "test_support.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::install_test_daemon;
using test::install_unstartable;
using test::read_record;
using test::Record;
using test::RuntimeManagerTest;
using test::wait_for;

void write_program(const fs::path& where, const std::string& text, fs::perms perms) {
  fs::create_directories(where.parent_path());
  test::write_file(where, text);
  fs::permissions(where, perms);
}

// Equivalent to mode 0755: read and execute for everyone, write only for the owner, so the system
// will run the file.
constexpr fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;
// Equivalent to mode 0600: no execute bit anywhere, so starting the file fails with Permission
// denied and an executable-bit check passes over it.
constexpr fs::perms kReadWrite = fs::perms::owner_read | fs::perms::owner_write;

// Only the argument list is set; every other start option keeps its default.
platform::StartOptions with_args(std::vector<std::string> args) {
  platform::StartOptions options;
  options.args = std::move(args);
  return options;
}

// The process layer under the supervisor and the launcher, where its Linux
// behaviour matters on its own.
TEST(ChildProcessTest, StartErrorsCarryTheSystemText) {
  // Each case names something that cannot be run: a bare name that nothing provides, a missing
  // absolute path, a file without the execute bit and a folder. The expected text is the system's
  // message followed by "(os error N)" with the errno value.
  test::TempDir tmp;
  test::write_file(tmp / "not-executable", "#!/bin/sh\n");
  struct Case {
    std::string program;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"kavri-no-such-program", "No such file or directory (os error 2)"},
      {(tmp / "missing").string(), "No such file or directory (os error 2)"},
      {(tmp / "not-executable").string(), "Permission denied (os error 13)"},
      {tmp.path().string(), "Permission denied (os error 13)"},
  };
  // Both the waited-for start and the detached start must fail the same way, with the same text,
  // for every case.
  for (const auto& c : cases) {
    auto started = platform::start_program(c.program, {});
    ASSERT_FALSE(started.ok()) << c.program;
    EXPECT_EQ(started.error(), c.error) << c.program;
    auto detached = platform::start_detached(c.program, {});
    ASSERT_FALSE(detached.ok()) << c.program;
    EXPECT_EQ(detached.error(), c.error) << c.program;
  }
}

TEST(ChildProcessTest, ExitStatusOfExitedAndTerminatedChildren) {
  // A shell exiting with 42 has a plain exit code, which format_exit_status wraps twice as
  // ExitStatus(ExitStatus(42)).
  auto exited = platform::start_program("/bin/sh", with_args({"-c", "exit 42"}));
  ASSERT_TRUE(exited.ok()) << exited.error();
  auto status = exited->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(platform::format_exit_status(*status), "ExitStatus(ExitStatus(42))");

  // A 30-second sleep is still running when try_wait runs, so try_wait succeeds with an empty
  // optional instead of a status.
  auto sleeping = platform::start_program("/bin/sleep", with_args({"30"}));
  ASSERT_TRUE(sleeping.ok()) << sleeping.error();
  auto running = sleeping->try_wait();
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(sleeping->terminate().ok());
  status = sleeping->wait();
  ASSERT_TRUE(status.ok());
  // The status records SIGKILL as the signal; the formatted code 137 is 128 plus SIGKILL's number
  // 9, the shell convention.
  EXPECT_EQ(status->signal, SIGKILL);
  // No exit code of its own: written the way shells write it.
  EXPECT_EQ(platform::format_exit_status(*status), "ExitStatus(ExitStatus(137))");
  // Once reaped, the handle keeps the status and signals nothing.
  EXPECT_TRUE(sleeping->terminate().ok());
  // The status kept from the reap is returned again without any new wait.
  EXPECT_EQ(sleeping->try_wait()->value().code, 137);
}

// The pid is reaped behind the handle's back, so the handle must report errors instead of acting
// on a pid the system may already have reused.
TEST(ChildProcessTest, ChildReapedElsewhereIsNeverSignalled) {
  auto child = platform::start_program("/bin/sh", with_args({"-c", "exit 0"}));
  ASSERT_TRUE(child.ok()) << child.error();
  // Some other code of the process reaps it first; its pid is then free for
  // the system to give to anyone.
  ASSERT_EQ(::waitpid(child->pid(), nullptr, 0), child->pid());
  auto state = child->try_wait();
  ASSERT_FALSE(state.ok());
  // ECHILD: the handle's own wait finds no child left to wait for.
  EXPECT_EQ(state.error(), "No child processes (os error 10)");
  auto ended = child->terminate();
  ASSERT_FALSE(ended.ok());
  // ESRCH: terminate returns an error here instead of reporting success.
  EXPECT_EQ(ended.error(), "No such process (os error 3)");
}

// The descriptor is opened without O_CLOEXEC, so only the start's own handling can keep it out of
// the child.
TEST(ChildProcessTest, OnlyTheStandardStreamsAreInherited) {
  test::TempDir tmp;
  // A descriptor the parent holds open without close-on-exec.
  int fd = ::open((tmp / "held").c_str(), O_CREAT | O_RDWR, 0600);
  // Must be above 2, or the check would look at a standard stream, which is meant to be inherited.
  ASSERT_GE(fd, 3);
  // The child shell tests /proc/self/fd/N for the parent's descriptor number and writes open or
  // closed to a file.
  std::string script = "if [ -e /proc/self/fd/" + std::to_string(fd) +
                       " ]; then echo open; else echo closed; fi > '" + (tmp / "out").string() +
                       "'";
  auto child = platform::start_program("/bin/sh", with_args({"-c", script}));
  ASSERT_TRUE(child.ok()) << child.error();
  // Waiting for the child first makes sure the output file is complete before the descriptor is
  // closed and the file is read.
  ASSERT_TRUE(child->wait().ok());
  ::close(fd);
  EXPECT_EQ(test::read_file(tmp / "out"), "closed\n");
}

TEST(ChildProcessTest, DetachedProgramIsNotOurChild) {
  test::TempDir tmp;
  auto out = tmp / "parent.txt";
  // The shell writes $PPID to a .part file and renames it, so the existence poll never sees a
  // half-written number.
  ASSERT_TRUE(platform::start_detached(
                  "/bin/sh", {"-c", "sleep 0.2; echo $PPID > '" + out.string() + ".part'; mv '" +
                                        out.string() + ".part' '" + out.string() + "'"})
                  .ok());
  ASSERT_TRUE(wait_for([&] { return fs::exists(out); }));
  // Adopted by the system (or a subreaper), so it never lingers as a zombie
  // of ours.
  EXPECT_NE(std::stoi(test::read_file(out)), ::getpid());
}

// Keys come out in the order is_ready, port, message, with no spaces. In the message, a quote
// becomes \" and a backslash becomes \\.
TEST(RuntimeStatusTest, CompactJsonWithKeysInOrder) {
  EXPECT_EQ(to_json_text({true, 8765, "Kavri local runtime is ready and verified"}),
            "{\"is_ready\":true,\"port\":8765,\"message\":\"Kavri local runtime is ready and "
            "verified\"}");
  EXPECT_EQ(to_json_text({false, 1, "a \"quoted\" \\ text"}),
            "{\"is_ready\":false,\"port\":1,\"message\":\"a \\\"quoted\\\" \\\\ text\"}");
}

// One probe per status: the daemon, silence, and programs that answer on the
// port but are not the daemon (a web page, a server in trouble), which the
// status names plainly instead of passing them for the runtime.
TEST(RuntimeStatusTest, StatusFollowsOneProbe) {
  // No one listens on this port, so the probe fails and the offline message is given.
  std::uint16_t free_port = test::free_loopback_port();
  RuntimeManager offline(free_port);
  auto info = offline.get_status_info();
  EXPECT_EQ(to_json_text(info), "{\"is_ready\":false,\"port\":" + std::to_string(free_port) +
                                    ",\"message\":\"Kavri local runtime is initializing or "
                                    "offline\"}");

  struct Case {
    const char* name;
    std::string reply;
    bool ready;
    const char* message;
  };
  const char* taken = " is in use by another program, not the Kavri local runtime";
  // The rejected replies show that neither part is enough alone: a 200 without HEALTHY is refused,
  // and so is HEALTHY under a 503.
  const Case cases[] = {
      {"the daemon", test::kHealthyReply, true, "Kavri local runtime is ready and verified"},
      {"a web page",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><title>Router</title></html>",
       false, taken},
      {"a bare 200 OK", "HTTP/1.1 200 OK\r\n\r\n", false, taken},
      {"HEALTHY without 200 OK", "HTTP/1.1 503 Service Unavailable\r\n\r\nHEALTHY", false, taken},
  };
  for (const auto& c : cases) {
    // The peer answers each connection with the given reply and counts its connections.
    test::LoopbackPeer peer(test::reply_with({c.reply}));
    RuntimeManager manager(peer.port());
    EXPECT_EQ(manager.is_healthy(), c.ready) << c.name;
    info = manager.get_status_info();
    EXPECT_EQ(info.is_ready, c.ready) << c.name;
    EXPECT_EQ(info.port, peer.port());
    // A refusal message is "Port N" followed by the shared suffix, for example "Port 8765 is in
    // use by another program, ...".
    const std::string expected =
        c.ready ? std::string(c.message) : "Port " + std::to_string(peer.port()) + c.message;
    EXPECT_EQ(info.message, expected) << c.name;
    // One connection from is_healthy and one from get_status_info, so each call makes exactly one
    // probe.
    EXPECT_EQ(peer.connections(), 2) << c.name;
  }
}

// A program that answers on the port but not as the daemon: nothing is
// started (it could not listen there), and the start says why.
TEST_F(RuntimeManagerTest, AnotherProgramOnThePortStartsNothing) {
  test::LoopbackPeer peer(test::reply_with({"HTTP/1.1 200 OK\r\n\r\n<html>It works!</html>"}));
  // A working launcher is installed, so only the refusal keeps a child from starting; the record
  // check below would catch one.
  install_test_daemon(app_ / "kavri_daemon");
  RuntimeManager manager(peer.port(), layout());
  testing::internal::CaptureStdout();
  auto started = manager.start_daemon();
  const std::string said = testing::internal::GetCapturedStdout();
  const std::string why = "Port " + std::to_string(peer.port()) +
                          " is in use by another program, not the Kavri local runtime";
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), why);
  EXPECT_EQ(said, "[RuntimeManager] " + why + "; no daemon is started.\n");
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(record_written()) << "nothing may be started";
}

TEST_F(RuntimeManagerTest, AlreadyHealthyStartsNothingAndStopOnlyAsks) {
  test::LoopbackPeer peer(test::reply_with({test::kHealthyReply}));
  install_test_daemon(app_ / "kavri_daemon");
  put_script("scripts/desktop_daemon.py");
  RuntimeManager manager(peer.port(), layout());

  testing::internal::CaptureStdout();
  // A healthy daemon on the port counts as a successful start with nothing spawned.
  ASSERT_TRUE(manager.start_daemon().ok());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[RuntimeManager] Kavri daemon already healthy on port " + std::to_string(peer.port()) +
                "\n");
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(record_written()) << "nothing may be started";
  EXPECT_FALSE(fs::exists(probes_)) << "no interpreter may be probed";

  // The window's end leaves a daemon this supervisor did not start alone:
  // another instance of the program may still be using it.
  testing::internal::CaptureStdout();
  manager.stop_started_daemon();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[RuntimeManager] The daemon on port " + std::to_string(peer.port()) +
                " was not started by this program; it is left running.\n");
  // Only the health request reached the peer; no shutdown request was sent.
  EXPECT_EQ(peer.received(), health_request(peer.port()));

  // With an empty slot a stop is the request and the pause, nothing else.
  testing::internal::CaptureStdout();
  auto started = std::chrono::steady_clock::now();
  // Even with no child in the slot, stop_daemon sends the shutdown request and then pauses at
  // least 500 ms.
  manager.stop_daemon();
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(500));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[RuntimeManager] Stopping Kavri runtime...\n");
  // The peer's received text builds up over all its connections, so this is the earlier health
  // request followed by the shutdown request.
  EXPECT_EQ(peer.received(), health_request(peer.port()) + shutdown_request(peer.port()));
}

TEST_F(RuntimeManagerTest, LauncherBesideTheExecutableIsPreferredAndGetsTwoArguments) {
  install_test_daemon(app_ / "kavri_daemon");
  // An interpreter and a script are also present; the launcher must still win over them.
  install_test_daemon(app_ / "python");
  put_script("scripts/desktop_daemon.py");
  // A non-zero exit on shutdown lets the reported status prove the child exited by itself rather
  // than being killed.
  test::ScopedEnv exit_code("KAVRI_TEST_EXIT_CODE", "7");
  RuntimeManager manager(port_, layout());

  testing::internal::CaptureStdout();
  ASSERT_TRUE(manager.start_daemon().ok());
  // The printed args list is empty even though the child gets the host and port, as the record
  // shows; those two are not included in the spawning line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[RuntimeManager] Spawning daemon: \"" + (app_ / "kavri_daemon").string() +
                "\" with args []\n[RuntimeManager] Daemon spawned successfully.\n");
  ASSERT_TRUE(wait_for([&] { return record_written(); }));
  Record r = read_record(record_);
  EXPECT_EQ(r.argv0, (app_ / "kavri_daemon").string());
  EXPECT_EQ(r.args, (std::vector<std::string>{"127.0.0.1", std::to_string(port_)}));
  // The child runs in the layout's working folder, not in the executable's folder.
  EXPECT_EQ(r.cwd, work_.string());
  EXPECT_FALSE(fs::exists(probes_)) << "no interpreter is probed when the launcher is there";

  // The start does not wait; the child answers a little later.
  ASSERT_TRUE(wait_for([&] { return manager.get_status_info().is_ready; }));

  // It exits on the shutdown request, and its status is what is reported;
  // the window's end stops it, since this supervisor started it.
  testing::internal::CaptureStdout();
  manager.stop_started_daemon();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[RuntimeManager] Stopping Kavri runtime...\n"
            "[RuntimeManager] Child daemon exited cleanly with status: "
            "ExitStatus(ExitStatus(7))\n");
  // The stop waited for the child, so its pid is gone.
  EXPECT_FALSE(test::process_alive(r.pid));
  // Nothing listens after the stop, so the probe fails.
  EXPECT_FALSE(manager.is_healthy());
}

// Which script and interpreter the supervisor settles on when there is no
// launcher, and how it starts them.
TEST_F(RuntimeManagerTest, ScriptAndInterpreterWithoutLauncher) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string program;              // as the spawning line and the child's argv[0] show it
    std::string script;               // the relative script argument, exactly as written
    std::string status;               // the exit status the stop reports
    std::vector<std::string> probed;  // the stand-ins that answered --version
  };
  // A folder outside both app_ and work_, used only as a PATH entry.
  const fs::path other_path = tmp_ / "on-path";
  const std::vector<Case> cases = {
      {"script in scripts/",
       [&] {
         put_script("scripts/desktop_daemon.py");
         install_test_daemon(app_ / "python");
       },
       "python",
       "scripts/desktop_daemon.py",
       "ExitStatus(ExitStatus(0))",
       {"python"}},
      {"script only in ../scripts/",
       [&] {
         // Relative to work_, this places the script in the host folder's scripts/, beside work_
         // rather than inside it.
         put_script("../scripts/desktop_daemon.py");
         install_test_daemon(app_ / "python");
       },
       "python",
       "../scripts/desktop_daemon.py",
       "ExitStatus(ExitStatus(0))",
       {"python"}},
      {"both script places: the first wins",
       [&] {
         put_script("scripts/desktop_daemon.py");
         put_script("../scripts/desktop_daemon.py");
         install_test_daemon(app_ / "python");
       },
       "python",
       "scripts/desktop_daemon.py",
       "ExitStatus(ExitStatus(0))",
       {"python"}},
      {"python cannot start: py",
       [&] {
         put_script("scripts/desktop_daemon.py");
         // An unstartable python sends the search on in the order python, py, python3. Only py
         // appears in probed, so the search stops at the first candidate that starts.
         install_unstartable(app_ / "python");
         install_test_daemon(app_ / "py");
         install_test_daemon(app_ / "python3");
       },
       "py",
       "scripts/desktop_daemon.py",
       "ExitStatus(ExitStatus(0))",
       {"py"}},
      {"python and py cannot start: python3",
       [&] {
         put_script("scripts/desktop_daemon.py");
         install_unstartable(app_ / "python");
         install_unstartable(app_ / "py");
         install_test_daemon(app_ / "python3");
       },
       "python3",
       "scripts/desktop_daemon.py",
       "ExitStatus(ExitStatus(0))",
       {"python3"}},
      {"a python that is not executable is not found",
       [&] {
         put_script("scripts/desktop_daemon.py");
         // A non-executable python is skipped outright, before any --version run.
         write_program(app_ / "python", "#!/bin/sh\n", kReadWrite);
         install_test_daemon(app_ / "py");
       },
       "py",
       "scripts/desktop_daemon.py",
       "ExitStatus(ExitStatus(0))",
       {"py"}},
      {"python taken whatever --version returns",
       [&] {
         put_script("scripts/desktop_daemon.py");
         write_program(app_ / "python", "#!/bin/sh\nexit 5\n", kExecutable);
         install_test_daemon(app_ / "py");
       },
       "python",
       "scripts/desktop_daemon.py",
       "ExitStatus(ExitStatus(5))",
       {}},
      {"interpreter found on PATH",
       [&] {
         put_script("scripts/desktop_daemon.py");
         install_test_daemon(other_path / "python3");
         // Neither the relative entry nor the empty entry yields python3, which is found only in
         // the absolute folder; the spawning line and argv[0] still show the bare name.
         setenv("PATH", ("relative-entry::" + other_path.string()).c_str(), 1);
       },
       "python3",
       "scripts/desktop_daemon.py",
       "ExitStatus(ExitStatus(0))",
       {"python3"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts over: fresh folders, no record or probe file, and a PATH that points only
    // at a folder that is never created, so no real interpreter is found.
    fs::remove_all(app_);
    fs::remove_all(work_.parent_path());
    fs::remove_all(other_path);
    fs::remove(record_);
    fs::remove(probes_);
    fs::create_directories(app_);
    fs::create_directories(work_);
    setenv("PATH", (tmp_ / "empty-path").c_str(), 1);
    c.setup();
    RuntimeManager manager(port_, layout());

    testing::internal::CaptureStdout();
    ASSERT_TRUE(manager.start_daemon().ok());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[RuntimeManager] Spawning daemon: \"" + c.program + "\" with args [\"" + c.script +
                  "\"]\n[RuntimeManager] Daemon spawned successfully.\n");

    EXPECT_EQ(probed(), c.probed);

    if (c.status == "ExitStatus(ExitStatus(0))") {
      ASSERT_TRUE(wait_for([&] { return record_written(); }));
      Record r = read_record(record_);
      EXPECT_EQ(r.argv0, c.program);
      // The script argument comes first, followed by the host and port the launcher also receives.
      EXPECT_EQ(r.args, (std::vector<std::string>{c.script, "127.0.0.1", std::to_string(port_)}));
      EXPECT_EQ(r.cwd, work_.string()) << "the child starts in the host's working folder";
      ASSERT_TRUE(wait_for([&] { return manager.is_healthy(); }));
    }

    testing::internal::CaptureStdout();
    manager.stop_daemon();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[RuntimeManager] Stopping Kavri runtime...\n"
              "[RuntimeManager] Child daemon exited cleanly with status: " +
                  c.status + "\n");
  }
}

TEST_F(RuntimeManagerTest, NothingToStartIsAnErrorAndPrintsNothing) {
  struct Case {
    const char* name;
    std::function<void()> setup;
  };
  const std::vector<Case> cases = {
      {"no launcher and no script", [&] { install_test_daemon(app_ / "python"); }},
      {"script but no startable interpreter",
       [&] {
         put_script("scripts/desktop_daemon.py");
         put_script("../scripts/desktop_daemon.py");
         install_unstartable(app_ / "python");
         install_unstartable(app_ / "py");
         install_unstartable(app_ / "python3");
       }},
      {"interpreter only in the working folder",
       [&] {
         put_script("scripts/desktop_daemon.py");
         install_test_daemon(work_ / "python");
         // Both a "." entry and an empty entry in PATH would resolve to the current folder, where
         // python lies. The expected failure shows that neither is searched.
         setenv("PATH", ".::cwd-relative", 1);
         fs::current_path(work_);
       }},
      {"script beside the executable is not where the host looks",
       [&] {
         // The script is placed beside the executable and in app_/scripts, but is looked for only
         // relative to the working folder, so neither copy counts.
         install_test_daemon(app_ / "python");
         test::write_file(app_ / "desktop_daemon.py", "");
         fs::create_directories(app_ / "scripts");
         test::write_file(app_ / "scripts" / "desktop_daemon.py", "");
       }},
  };
  // One case changes the process's current folder. It is put back before each case and right after
  // the start, ahead of any ASSERT that could leave the test early.
  const fs::path own_cwd = fs::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::current_path(own_cwd);
    fs::remove_all(app_);
    fs::remove_all(work_.parent_path());
    fs::create_directories(app_);
    fs::create_directories(work_);
    setenv("PATH", (tmp_ / "empty-path").c_str(), 1);
    c.setup();
    RuntimeManager manager(port_, layout());
    testing::internal::CaptureStdout();
    auto result = manager.start_daemon();
    fs::current_path(own_cwd);
    // When nothing resolves, not even the spawning line is printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Failed to resolve Python interpreter or Kavri daemon executable");
    EXPECT_FALSE(record_written());
  }
}

TEST_F(RuntimeManagerTest, UnknownExecutablePathFallsBackToTheScript) {
  install_test_daemon(app_ / "kavri_daemon");
  install_test_daemon(app_ / "python");
  put_script("scripts/desktop_daemon.py");
  RuntimeLayout l = layout();
  // With no executable path there is no folder in which to look for a launcher, so the
  // kavri_daemon in app_ is ignored. own_folder points the interpreter search at app_, where
  // python lies.
  l.executable_path.reset();
  l.search.own_folder = app_;
  RuntimeManager manager(port_, l);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(manager.start_daemon().ok());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[RuntimeManager] Spawning daemon: \"python\" with args "
            "[\"scripts/desktop_daemon.py\"]\n[RuntimeManager] Daemon spawned successfully.\n");
  ASSERT_TRUE(wait_for([&] { return manager.is_healthy(); }));
  testing::internal::CaptureStdout();
  manager.stop_daemon();
  // The stop's output is captured only to keep it out of the test log.
  testing::internal::GetCapturedStdout();
}

TEST_F(RuntimeManagerTest, SpawnFailureIsReportedAndLeavesTheSlotAlone) {
  struct Case {
    const char* name;
    std::function<void()> setup;
  };
  const std::vector<Case> cases = {
      {"launcher not executable",
       [&] { write_program(app_ / "kavri_daemon", "not a program", kReadWrite); }},
      {"launcher is a folder", [&] { fs::create_directories(app_ / "kavri_daemon"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app_);
    fs::create_directories(app_);
    c.setup();
    RuntimeManager manager(port_, layout());
    testing::internal::CaptureStdout();
    auto result = manager.start_daemon();
    // The spawning line is printed before the failure, but the success line is not.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[RuntimeManager] Spawning daemon: \"" +
                                                          (app_ / "kavri_daemon").string() +
                                                          "\" with args []\n");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Failed to spawn daemon: Permission denied (os error 13)");

    testing::internal::CaptureStdout();
    manager.stop_daemon();
    // There is no exit-status line, so the failed spawn put nothing in the slot.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[RuntimeManager] Stopping Kavri runtime...\n");
  }
}

TEST_F(RuntimeManagerTest, SpawningLineEscapesQuotesAndBackslashes) {
  // A folder name holding a double quote and a backslash, to test the escaping.
  fs::path odd = tmp_ / "we\"ird\\dir";
  install_test_daemon(odd / "kavri_daemon");
  RuntimeLayout l = layout();
  l.executable_path = odd / "kavri";
  test::ScopedEnv mode("KAVRI_TEST_MODE", "exit:0");
  RuntimeManager manager(port_, l);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(manager.start_daemon().ok());
  // Following the rule on this line, we"ird\dir is shown as we\"ird\\dir.
  std::string shown = tmp_.path().string() + "/we\\\"ird\\\\dir/kavri_daemon";
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[RuntimeManager] Spawning daemon: \"" + shown +
                "\" with args []\n[RuntimeManager] Daemon spawned successfully.\n");
  testing::internal::CaptureStdout();
  // The stop reaps the exited child; its output is thrown away.
  manager.stop_daemon();
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace kavri
