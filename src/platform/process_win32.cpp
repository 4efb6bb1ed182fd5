// Windows implementation of platform/process.h over CreateProcessW.
//
// - The program is always resolved by our own search (its own folder, the
//   system folders, then PATH, with ".exe" appended to a bare name) and
//   handed to CreateProcessW as the application name, so Windows' search,
//   which would try the current folder first, never applies.
// - The command line is written so that the C runtime's parser (and
//   CommandLineToArgvW) gives each argument back exactly: the program name
//   always in quotes, an argument in quotes when it is empty or holds a blank
//   or a tab, and backslashes doubled only where a quote follows them.
// - Supervised children (start_program) get CREATE_NO_WINDOW; the shell
//   program (start_detached) gets no creation flag of note. No child makes
//   the pointer show the busy cursor (STARTF_FORCEOFFFEEDBACK).
// - Only the three standard handles are inherited, named in an explicit
//   handle list, so a child never holds one of the host's files or sockets.
//   A standard handle the parent lacks (a windowed program started from
//   Explorer has none) is the null device for the child, so a console
//   program such as Python always finds its three streams open.
// - No job object ties a child to its parent: ending the parent leaves the
//   child running. A parent that runs inside a job (terminals, installers
//   and launchers make one, often killing everything in it when it closes)
//   starts its children outside it with CREATE_BREAKAWAY_FROM_JOB, and
//   inside it only when the job forbids leaving.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/wide_text_win32.h"

namespace kavri::platform {

namespace {

using win32::last_error;
using win32::narrow;
using win32::widen;

Error os_error(DWORD code) { return make_error(os_error_text(static_cast<int>(code))); }

// Diagnostic lines end with a line feed alone, on Windows as elsewhere. The C
// runtime opens the standard streams in text mode, which would write each
// line feed as CR LF; the two programs that write such lines (the host and
// the launcher) both start children through this file, so the streams are
// switched to binary mode here, before main runs.
[[maybe_unused]] const bool kBinaryStandardStreams = [] {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return true;
}();

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A bare name names no folder: no separator and no drive.
bool is_bare(std::string_view name) {
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  return !(name.size() >= 2 && name[1] == ':');
}

bool ends_with_exe(std::wstring_view name) {
  if (name.size() < 4) return false;
  std::wstring tail(name.substr(name.size() - 4));
  for (auto& c : tail) c = static_cast<wchar_t>(std::towlower(c));
  return tail == L".exe";
}

// An absolute folder: a drive with its root, or a share.
bool is_absolute(std::wstring_view folder) {
  if (folder.size() >= 3 && folder[1] == L':' && is_separator(folder[2])) return true;
  return folder.size() >= 2 && is_separator(folder[0]) && is_separator(folder[1]);
}

std::wstring env_wide(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length =
        GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.assign(length, L'\0');
  }
}

// The absolute folders of PATH, in order. Entries may be quoted; empty and
// relative entries would mean the current folder and are left out.
std::vector<std::filesystem::path> path_folders() {
  std::vector<std::filesystem::path> folders;
  const std::wstring path = env_wide(L"PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring entry = path.substr(start, end - start);
    std::erase(entry, L'"');
    if (is_absolute(entry)) folders.emplace_back(entry);
    start = end + 1;
  }
  return folders;
}

bool is_program_file(const std::filesystem::path& p) {
  const DWORD attributes = GetFileAttributesW(win32::file_api_path(p.wstring()).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Quoting that the C runtime's argument parser undoes exactly.
void append_argument(std::wstring& line, std::wstring_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(L" \t") != std::wstring_view::npos;
  if (quote) line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else {
      // Backslashes before a quote are doubled, and the quote escaped.
      if (c == L'"') line.append(backslashes + 1, L'\\');
      backslashes = 0;
    }
    line += c;
  }
  // Backslashes before the closing quote are doubled too.
  if (quote) {
    line.append(backslashes, L'\\');
    line += L'"';
  }
}

std::wstring command_line(const std::string& program, const std::vector<std::string>& args) {
  // The program name is always quoted (it cannot hold a quote itself), so a
  // blank in it never splits it.
  std::wstring line = L"\"" + widen(program) + L"\"";
  for (const auto& arg : args) {
    line += L' ';
    append_argument(line, widen(arg));
  }
  return line;
}

// The inherited environment with `changes` set on top of it. Windows
// compares variable names without regard to case and wants the block sorted
// that way.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& changes) {
  struct Variable {
    std::wstring name;
    std::wstring value;
  };
  std::vector<Variable> variables;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      std::wstring_view text(entry);
      // Names such as "=C:" (a drive's current folder) begin with "=".
      const std::size_t equals = text.find(L'=', 1);
      if (equals == std::wstring_view::npos) continue;
      variables.push_back(
          {std::wstring(text.substr(0, equals)), std::wstring(text.substr(equals + 1))});
    }
    FreeEnvironmentStringsW(block);
  }
  const auto same_name = [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
  };
  for (const auto& [name, value] : changes) {
    const std::wstring wide_name = widen(name);
    std::erase_if(variables, [&](const Variable& v) { return same_name(v.name, wide_name); });
    variables.push_back({wide_name, widen(value)});
  }
  std::stable_sort(variables.begin(), variables.end(), [](const Variable& a, const Variable& b) {
    return CompareStringOrdinal(a.name.c_str(), static_cast<int>(a.name.size()), b.name.c_str(),
                                static_cast<int>(b.name.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const auto& v : variables) {
    out += v.name;
    out += L'=';
    out += v.value;
    out += L'\0';
  }
  if (out.empty()) out += L'\0';
  out += L'\0';
  return out;
}

// The handles a child receives as its standard streams: duplicates of ours
// that may be inherited, or the null device. Closed again after the start.
class ChildStdHandles {
 public:
  ChildStdHandles(const ChildStdHandles&) = delete;
  ChildStdHandles& operator=(const ChildStdHandles&) = delete;
  ChildStdHandles() = default;
  ~ChildStdHandles() {
    for (HANDLE h : owned_) CloseHandle(h);
  }

  Result<void> prepare(ChildStdio stdio) {
    if (stdio == ChildStdio::kNull) {
      auto null = null_device();
      if (!null) return make_error(null.error());
      input = output = error = *null;
      return {};
    }
    input = inheritable_copy(STD_INPUT_HANDLE);
    output = inheritable_copy(STD_OUTPUT_HANDLE);
    error = inheritable_copy(STD_ERROR_HANDLE);
    // A stream we do not have is the null device for the child: Python
    // would otherwise start with that stream set to None, and the first
    // direct write to it would raise and end the daemon.
    for (HANDLE* h : {&input, &output, &error}) {
      if (*h != nullptr) continue;
      auto null = null_device();
      if (!null) return make_error(null.error());
      *h = *null;
    }
    return {};
  }

  // The distinct handles to name in the child's handle list.
  const std::vector<HANDLE>& inherited() const { return owned_; }

  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;

 private:
  // A program without a console may have no standard stream at all.
  HANDLE inheritable_copy(DWORD which) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      return nullptr;
    }
    owned_.push_back(copy);
    return copy;
  }

  // One inheritable handle to the null device, opened on first use.
  Result<HANDLE> null_device() {
    if (null_ != nullptr) return null_;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, 0, nullptr);
    if (null == INVALID_HANDLE_VALUE) return last_error();
    owned_.push_back(null);
    null_ = null;
    return null_;
  }

  std::vector<HANDLE> owned_;
  HANDLE null_ = nullptr;
};

// The attribute list that restricts inheritance to the given handles.
class HandleListAttribute {
 public:
  explicit HandleListAttribute(const std::vector<HANDLE>& handles) : handles_(handles) {
    if (handles_.empty()) return;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<unsigned char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      storage_.reset();
      return;
    }
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list);
      storage_.reset();
      return;
    }
    list_ = list;
  }
  ~HandleListAttribute() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<unsigned char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Where the program is: the path as given, or the search's find for a bare
// name. A program that is not there is "file not found", as Windows says.
Result<std::wstring> application_path(const std::string& program, const ProgramSearch& search) {
  if (program.empty() || program.find('\0') != std::string::npos) {
    return os_error(ERROR_FILE_NOT_FOUND);
  }
  if (!is_bare(program)) return widen(program);
  auto found = find_program(program, search);
  if (!found) return os_error(ERROR_FILE_NOT_FOUND);
  return found->wstring();
}

struct Started {
  PROCESS_INFORMATION info;
};

Result<Started> create_process(const std::string& program, const std::vector<std::string>& args,
                               const StartOptions& options, const ProgramSearch& search,
                               DWORD flags) {
  auto application = application_path(program, search);
  if (!application) return make_error(application.error());
  // A folder is no program. Windows refuses it as "access denied"; asked
  // first here so the answer does not depend on how the loader words it.
  const DWORD attributes = GetFileAttributesW(application->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return os_error(ERROR_ACCESS_DENIED);
  }
  std::wstring line = command_line(program, args);

  ChildStdHandles std_handles;
  if (auto prepared = std_handles.prepare(options.stdio); !prepared) {
    return make_error(prepared.error());
  }
  HandleListAttribute handle_list(std_handles.inherited());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_FORCEOFFFEEDBACK;
  startup.StartupInfo.hStdInput = std_handles.input;
  startup.StartupInfo.hStdOutput = std_handles.output;
  startup.StartupInfo.hStdError = std_handles.error;
  if (handle_list.get() != nullptr) {
    startup.lpAttributeList = handle_list.get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  std::wstring environment;
  if (!options.env.empty()) environment = environment_block(options.env);
  std::wstring folder;
  if (options.working_folder) folder = options.working_folder->wstring();

  PROCESS_INFORMATION info{};
  const BOOL inherit = std_handles.inherited().empty() ? FALSE : TRUE;
  const auto create = [&](DWORD job_flags) {
    return CreateProcessW(application->c_str(), line.data(), nullptr, nullptr, inherit,
                          flags | job_flags | CREATE_UNICODE_ENVIRONMENT,
                          environment.empty() ? nullptr : environment.data(),
                          folder.empty() ? nullptr : folder.c_str(),
                          reinterpret_cast<STARTUPINFOW*>(&startup), &info) != 0;
  };
  // Outside our job if we run in one; a job that allows no breakaway says
  // "access denied", and the child then starts inside it after all.
  if (create(CREATE_BREAKAWAY_FROM_JOB)) return Started{info};
  if (GetLastError() != ERROR_ACCESS_DENIED || !create(0)) return last_error();
  return Started{info};
}

ExitStatus exit_status_of(DWORD code) {
  ExitStatus s;
  s.code = static_cast<int>(code);
  return s;
}

}  // namespace

std::optional<std::filesystem::path> current_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::filesystem::path> default_system_folders() {
  std::vector<std::filesystem::path> folders;
  wchar_t buffer[MAX_PATH + 1];
  UINT length = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  if (length > 0 && length <= MAX_PATH) folders.emplace_back(std::wstring(buffer, length));
  // The shared Windows folder: on a Remote Desktop server the plain call may
  // answer a private one of the user's.
  length = GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
  if (length > 0 && length <= MAX_PATH) folders.emplace_back(std::wstring(buffer, length));
  return folders;
}

std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  const ProgramSearch& search) {
  if (name.empty() || !is_bare(name) || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::wstring file = widen(name);
  if (!ends_with_exe(file)) file += L".exe";

  std::vector<std::filesystem::path> folders;
  if (!search.own_folder.empty()) {
    folders.push_back(search.own_folder);
  } else if (auto exe = current_executable_path(); exe && exe->has_parent_path()) {
    folders.push_back(exe->parent_path());
  }
  folders.insert(folders.end(), search.system_folders.begin(), search.system_folders.end());
  for (auto& folder : path_folders()) folders.push_back(std::move(folder));

  for (const auto& folder : folders) {
    auto candidate = folder / file;
    if (is_program_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// Windows exit codes are unsigned 32-bit values (an unhandled exception ends
// a program with 3221225477, for instance), and are written that way.
std::string format_exit_status(const ExitStatus& status) {
  return "ExitStatus(ExitStatus(" + std::to_string(static_cast<std::uint32_t>(status.code)) + "))";
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      lost_(std::exchange(other.lost_, false)),
      process_(std::exchange(other.process_, nullptr)),
      thread_(std::exchange(other.thread_, nullptr)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    lost_ = std::exchange(other.lost_, false);
    process_ = std::exchange(other.process_, nullptr);
    thread_ = std::exchange(other.thread_, nullptr);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  if (thread_ != nullptr) CloseHandle(thread_);
  if (process_ != nullptr) CloseHandle(process_);
  thread_ = nullptr;
  process_ = nullptr;
  pid_ = -1;
  status_.reset();
  lost_ = false;
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (status_) return std::optional<ExitStatus>(*status_);
  if (process_ == nullptr) return os_error(ERROR_INVALID_HANDLE);
  switch (WaitForSingleObject(process_, 0)) {
    case WAIT_TIMEOUT:
      return std::optional<ExitStatus>();
    case WAIT_OBJECT_0: {
      DWORD code = 0;
      if (!GetExitCodeProcess(process_, &code)) return last_error();
      status_ = exit_status_of(code);
      return std::optional<ExitStatus>(*status_);
    }
    default:
      return last_error();
  }
}

Result<ExitStatus> ChildProcess::wait() {
  if (status_) return *status_;
  if (process_ == nullptr) return os_error(ERROR_INVALID_HANDLE);
  if (WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0) return last_error();
  DWORD code = 0;
  if (!GetExitCodeProcess(process_, &code)) return last_error();
  status_ = exit_status_of(code);
  return *status_;
}

Result<void> ChildProcess::terminate() {
  if (status_) return {};
  if (process_ == nullptr) return os_error(ERROR_INVALID_HANDLE);
  if (TerminateProcess(process_, 1)) return {};
  const DWORD error = GetLastError();
  // A child that has just exited cannot be terminated; that is no failure.
  if (error == ERROR_ACCESS_DENIED && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return {};
  return os_error(error);
}

Result<ChildProcess> start_program(const std::string& program, const StartOptions& options,
                                   const ProgramSearch& search) {
  auto started = create_process(program, options.args, options, search, CREATE_NO_WINDOW);
  if (!started) return make_error(started.error());
  const PROCESS_INFORMATION& info = started->info;
  return ChildProcess(info.hProcess, info.hThread, static_cast<pid_t>(info.dwProcessId));
}

Result<void> start_detached(const std::string& program, const std::vector<std::string>& args,
                            const ProgramSearch& search) {
  StartOptions options;
  auto started = create_process(program, args, options, search, 0);
  if (!started) return make_error(started.error());
  // Nothing waits for the program: its handles go at once.
  CloseHandle(started->info.hThread);
  CloseHandle(started->info.hProcess);
  return {};
}

}  // namespace kavri::platform
