// Child processes as the host and the launcher use them: finding a program
// by its bare name, starting it (waited for or left to run on its own),
// checking without blocking whether it has exited, waiting, terminating, and
// the path of the running executable.
//
// Every child starts in a session of its own, so ending or terminating its
// parent (or a Ctrl-C in the parent's terminal) does not end it: nothing ties
// a child's life to its parent's. Descriptors other than the three standard
// streams are never inherited.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace kavri::platform {

// The running program's own executable, as the system reports it (links
// resolved); nullopt when the system cannot tell.
std::optional<std::filesystem::path> current_executable_path();

// The folders that stand where a bare program name would be looked up in the
// operating system's own folders: /usr/local/sbin, /usr/local/bin, /usr/sbin,
// /usr/bin, /sbin, /bin; on Windows the system folder, then the Windows folder.
std::vector<std::filesystem::path> default_system_folders();

// Where a bare program name (one without a "/") is looked up, in this order:
// the starting program's own folder, the system folders, then the absolute
// folders of PATH. The current working folder is never searched, neither is
// an empty or relative PATH entry (which would mean it).
struct ProgramSearch {
  // Empty: the folder of the running executable.
  std::filesystem::path own_folder;
  std::vector<std::filesystem::path> system_folders = default_system_folders();
};

// The first regular file named `name` that the caller may execute, in the
// folders of `search`; nullopt when there is none. `name` must be bare. On
// Windows a bare name holds no "/", "\\" or drive, the file looked for is the
// name with ".exe" appended, and PATH entries are separated by ";".
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  const ProgramSearch& search = {});

// How a child ended. A child ended by a signal has no exit code of its own;
// it is reported as 128 + the signal number, as shells do.
struct ExitStatus {
  int code = 0;
  int signal = 0;  // non-zero when a signal ended the child
};

// "ExitStatus(ExitStatus(N))", N the exit code in decimal.
std::string format_exit_status(const ExitStatus& status);

enum class ChildStdio {
  kInherit,  // the three standard streams are the parent's
  kNull,     // input empty, output and errors discarded
};

struct StartOptions {
  std::vector<std::string> args;
  // Unset: the parent's working folder.
  std::optional<std::filesystem::path> working_folder;
  // Set on top of the inherited environment, replacing inherited values.
  std::vector<std::pair<std::string, std::string>> env;
  ChildStdio stdio = ChildStdio::kInherit;
};

// The handle of a started child. Releasing it (destruction, or assigning
// another child over it) neither ends the child nor blocks on it; a child
// that later exits is reaped as it exits, so it does not linger as a zombie.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
#ifdef _WIN32
  // Takes ownership of the process and main-thread handles of a new child.
  ChildProcess(void* process, void* thread, pid_t pid)
      : pid_(pid), process_(process), thread_(thread) {}
#endif
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The exit status once the child has exited, nullopt while it runs; never
  // blocks. An error when the state cannot be queried.
  Result<std::optional<ExitStatus>> try_wait();
  // Blocks until the child exits.
  Result<ExitStatus> wait();
  // Ends the child at once (it cannot catch this) and reaps it as soon as it
  // is gone, waiting at most a short moment for that; wait() and try_wait()
  // then report how it ended.
  Result<void> terminate();

 private:
  void release();

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;  // set once reaped; the pid is then never used again
  // Someone else reaped the child: its pid may already name another process,
  // so it is never signalled again.
  bool lost_ = false;
#ifdef _WIN32
  // The handles keep the process object alive, so the pid never names
  // another process while they are held; closing them neither ends nor
  // waits for the child.
  void* process_ = nullptr;
  void* thread_ = nullptr;
#endif
};

// Starts `program` with `options`. A bare name is looked up with `search`; a
// name holding a "/" is used as the path it is. The error text is the
// system's message for the failure, e.g. "No such file or directory (os
// error 2)" for a program that is not there.
Result<ChildProcess> start_program(const std::string& program, const StartOptions& options,
                                   const ProgramSearch& search = {});

// Starts `program` with `args` and lets it run entirely on its own: the
// caller gets no handle, never waits, and the child is never left as a
// zombie. Standard streams are inherited. Same lookup and errors as
// start_program (a program that cannot be executed is reported).
Result<void> start_detached(const std::string& program, const std::vector<std::string>& args,
                            const ProgramSearch& search = {});

}  // namespace kavri::platform
