// POSIX implementation of platform/process.h: fork and exec with an error
// pipe, so that a program that cannot be executed is reported to the caller
// with the system's error instead of surfacing as an odd exit code.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/os_error.h"
#include "platform/process.h"

extern char** environ;

namespace kavri::platform {

namespace {

// Children whose handle was released while they still ran and for which no
// waiting thread could be started. They are reaped in passing by later calls;
// a pid is only ever waited for, never signalled, once its handle is gone.
std::mutex g_released_mutex;
std::vector<pid_t> g_released;

// How long terminate() waits for a killed child to be gone; a kill takes
// effect at once unless the child is stuck inside the kernel.
constexpr auto kKillReapWait = std::chrono::milliseconds(500);

void reap_released() {
  std::lock_guard lock(g_released_mutex);
  std::erase_if(g_released, [](pid_t pid) {
    int st = 0;
    pid_t r;
    do {
      r = waitpid(pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r != 0;  // reaped, or no longer ours to reap
  });
}

void remember_released(pid_t pid) {
  std::lock_guard lock(g_released_mutex);
  g_released.push_back(pid);
}

// A released child that still runs is waited for by a thread of its own,
// which reaps it the moment it exits and then ends: no zombie is left for
// the rest of the host's life, whether or not the host ever starts another
// child. Only this thread waits for the pid from then on.
void reap_when_it_exits(pid_t pid) {
  try {
    std::thread([pid] {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    remember_released(pid);
  }
}

ExitStatus to_exit_status(int wait_status) {
  ExitStatus s;
  if (WIFEXITED(wait_status)) {
    s.code = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    s.signal = WTERMSIG(wait_status);
    s.code = 128 + s.signal;
  }
  return s;
}

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::eaccess(p.c_str(), X_OK) == 0;
}

// Everything the child needs, prepared before fork: after fork only
// async-signal-safe calls are allowed, so nothing may allocate there.
struct ExecPlan {
  std::string path;
  std::vector<std::string> arg_storage;
  std::vector<std::string> env_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string working_folder;  // empty: keep the parent's
  bool null_stdio = false;
};

Result<ExecPlan> make_plan(const std::string& program, const std::vector<std::string>& args,
                           const StartOptions& options, const ProgramSearch& search) {
  ExecPlan plan;
  if (program.empty()) return make_error(os_error_text(ENOENT));
  if (program.find('/') != std::string::npos) {
    plan.path = program;
  } else {
    auto found = find_program(program, search);
    if (!found) return make_error(os_error_text(ENOENT));
    plan.path = found->string();
  }

  plan.arg_storage.reserve(args.size() + 1);
  plan.arg_storage.push_back(program);
  plan.arg_storage.insert(plan.arg_storage.end(), args.begin(), args.end());
  for (auto& a : plan.arg_storage) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);

  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                [&](const auto& kv) { return kv.first == name; });
    if (!replaced) plan.env_storage.emplace_back(entry);
  }
  for (const auto& [name, value] : options.env) plan.env_storage.push_back(name + "=" + value);
  for (auto& e : plan.env_storage) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);

  if (options.working_folder) plan.working_folder = options.working_folder->string();
  plan.null_stdio = options.stdio == ChildStdio::kNull;
  return plan;
}

// Runs in the forked child: never returns. Reports its errno through the
// close-on-exec pipe when the program cannot be executed.
[[noreturn]] void exec_child(const ExecPlan& plan, int devnull_fd, int error_fd) {
  int err = 0;
  if (!plan.working_folder.empty() && ::chdir(plan.working_folder.c_str()) != 0) {
    err = errno;
  } else {
    if (plan.null_stdio) {
      ::dup2(devnull_fd, STDIN_FILENO);
      ::dup2(devnull_fd, STDOUT_FILENO);
      ::dup2(devnull_fd, STDERR_FILENO);
    }
    // Only the standard streams reach the program; whatever else the parent
    // had open (sockets, the database, the display connection) does not.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
    err = errno;
  }
  ssize_t ignored = ::write(error_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// Reads the child's exec report: 0 when the program is running (the pipe
// closed on exec), else the errno of the failed start.
int read_exec_report(int read_fd) {
  int err = 0;
  ssize_t n;
  do {
    n = ::read(read_fd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

pid_t wait_blocking(pid_t pid, int* status) {
  pid_t r;
  do {
    r = ::waitpid(pid, status, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Opens /dev/null when the plan wants it and the error pipe; closes both on
// destruction.
struct StartFds {
  int devnull = -1;
  int pipe_fds[2] = {-1, -1};
  ~StartFds() {
    for (int fd : {devnull, pipe_fds[0], pipe_fds[1]})
      if (fd >= 0) ::close(fd);
  }
  int open(const ExecPlan& plan) {
    if (plan.null_stdio) {
      devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (devnull < 0) return errno;
    }
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
    return 0;
  }
  void close_write_end() {
    ::close(pipe_fds[1]);
    pipe_fds[1] = -1;
  }
};

}  // namespace

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::vector<std::filesystem::path> default_system_folders() {
  return {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"};
}

std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  const ProgramSearch& search) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::vector<std::filesystem::path> folders;
  if (!search.own_folder.empty()) {
    folders.push_back(search.own_folder);
  } else if (auto exe = current_executable_path(); exe && exe->has_parent_path()) {
    folders.push_back(exe->parent_path());
  }
  folders.insert(folders.end(), search.system_folders.begin(), search.system_folders.end());
  if (const char* path_env = std::getenv("PATH")) {
    std::string_view rest(path_env);
    while (true) {
      auto colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      if (!entry.empty() && entry.front() == '/') folders.emplace_back(std::string(entry));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const auto& folder : folders) {
    auto candidate = folder / std::string(name);
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string format_exit_status(const ExitStatus& status) {
  return "ExitStatus(ExitStatus(" + std::to_string(status.code) + "))";
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      lost_(std::exchange(other.lost_, false)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    lost_ = std::exchange(other.lost_, false);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  if (pid_ > 0 && !status_ && !lost_) {
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) reap_when_it_exits(pid_);
  }
  pid_ = -1;
  status_.reset();
  lost_ = false;
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  reap_released();
  if (status_) return std::optional<ExitStatus>(*status_);
  if (pid_ <= 0) return make_error(os_error_text(ECHILD));
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    int err = errno;
    if (err == ECHILD) lost_ = true;
    return make_error(os_error_text(err));
  }
  if (r == 0) return std::optional<ExitStatus>();
  status_ = to_exit_status(st);
  return std::optional<ExitStatus>(*status_);
}

Result<ExitStatus> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return make_error(os_error_text(ECHILD));
  int st = 0;
  if (wait_blocking(pid_, &st) < 0) {
    int err = errno;
    if (err == ECHILD) lost_ = true;
    return make_error(os_error_text(err));
  }
  status_ = to_exit_status(st);
  return *status_;
}

Result<void> ChildProcess::terminate() {
  // Once reaped the pid may belong to someone else: never signal it.
  if (status_) return {};
  if (pid_ <= 0 || lost_) return make_error(os_error_text(ESRCH));
  if (::kill(pid_, SIGKILL) != 0) return make_error(os_error_text(errno));
  // Reaped right away, so the killed child does not linger as a zombie. One
  // that does not go within the wait is reaped by a thread once released.
  const auto deadline = std::chrono::steady_clock::now() + kKillReapWait;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = to_exit_status(st);
      break;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return {};
}

Result<ChildProcess> start_program(const std::string& program, const StartOptions& options,
                                   const ProgramSearch& search) {
  reap_released();
  auto plan = make_plan(program, options.args, options, search);
  if (!plan) return make_error(plan.error());
  StartFds fds;
  if (int err = fds.open(*plan)) return make_error(os_error_text(err));

  pid_t pid = ::fork();
  if (pid < 0) return make_error(os_error_text(errno));
  if (pid == 0) {
    ::setsid();
    exec_child(*plan, fds.devnull, fds.pipe_fds[1]);
  }
  fds.close_write_end();
  if (int err = read_exec_report(fds.pipe_fds[0])) {
    int st = 0;
    wait_blocking(pid, &st);
    return make_error(os_error_text(err));
  }
  return ChildProcess(pid);
}

Result<void> start_detached(const std::string& program, const std::vector<std::string>& args,
                            const ProgramSearch& search) {
  reap_released();
  StartOptions options;
  auto plan = make_plan(program, args, options, search);
  if (!plan) return make_error(plan.error());
  StartFds fds;
  if (int err = fds.open(*plan)) return make_error(os_error_text(err));

  // The intermediate child starts the program and exits at once, so the
  // program is adopted by the system and never needs reaping by us.
  pid_t pid = ::fork();
  if (pid < 0) return make_error(os_error_text(errno));
  if (pid == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) exec_child(*plan, fds.devnull, fds.pipe_fds[1]);
    if (grandchild < 0) {
      int err = errno;
      ssize_t ignored = ::write(fds.pipe_fds[1], &err, sizeof err);
      (void)ignored;
    }
    ::_exit(0);
  }
  fds.close_write_end();
  int err = read_exec_report(fds.pipe_fds[0]);
  int st = 0;
  wait_blocking(pid, &st);
  if (err) return make_error(os_error_text(err));
  return {};
}

}  // namespace kavri::platform
