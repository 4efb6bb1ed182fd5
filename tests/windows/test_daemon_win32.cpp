// A stand-in for the local AI daemon (and for the launcher, python.exe and
// explorer.exe) in the Windows process tests. Copied under the name a test
// needs, it writes down how it was started, then behaves as the test asks:
//   KAVRI_TEST_RECORD    file to write the command line, argv, working
//                        folder, pid, its own file, the environment values
//                        the launcher sets, its standard streams, whether it
//                        runs in a job and its start-up flags
//   KAVRI_TEST_PROBES    file that each "--version" run appends its name to
//   KAVRI_TEST_HANDLE    the value of a signalled event handle of the
//                        parent's; the record says whether this process
//                        holds it ("handle=open")
//   KAVRI_TEST_MODE      "serve" (default): answer the health and shutdown
//                        exchanges on 127.0.0.1 at the port given as the last
//                        argument; "serve-after:MS": the same, listening
//                        only MS milliseconds after the start; "sleep": run
//                        and ignore everything; "exit:N": exit with code N
//                        (unsigned) at once
//   KAVRI_TEST_EXIT_CODE exit code after a shutdown request (default 0)
// Every mode ends by itself after 90 seconds, so a failed test leaves nothing
// running for long.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <shellapi.h>
#include <windows.h>
#include <winternl.h>

#include <io.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto kLifetime = std::chrono::seconds(90);

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                      nullptr, nullptr);
  return out;
}

// The variable's value, or nothing when it is unset (an empty value is set).
bool env(const wchar_t* name, std::wstring& value) {
  value.assign(32767, L'\0');
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(name, value.data(), 32767);
  if (length == 0 && GetLastError() != ERROR_SUCCESS) return false;
  value.resize(length);
  return true;
}

std::wstring env_or(const wchar_t* name, const wchar_t* fallback) {
  std::wstring value;
  return env(name, value) ? value : std::wstring(fallback);
}

void append_to(const std::wstring& file, const std::string& text) {
  HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
}

// Whether `h` is, in this process, the signalled event the parent made
// inheritable. The value alone could name one of our own handles (Windows
// reuses small values), so the object's type and state are checked too.
bool holds_parents_event(HANDLE h) {
  DWORD flags = 0;
  if (!GetHandleInformation(h, &flags)) return false;
  alignas(8) unsigned char buffer[1024];
  ULONG length = 0;
  if (!NT_SUCCESS(NtQueryObject(h, ObjectTypeInformation, buffer, sizeof buffer, &length))) {
    return false;
  }
  const auto* type = reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(buffer);
  const std::wstring_view name(type->TypeName.Buffer, type->TypeName.Length / sizeof(wchar_t));
  return name == L"Event" && WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

void record_start(const std::vector<std::wstring>& argv) {
  std::wstring file;
  if (!env(L"KAVRI_TEST_RECORD", file)) return;
  std::string text = "cmdline=" + narrow(GetCommandLineW()) + "\n";
  text += "argv0=" + narrow(argv.empty() ? L"" : argv[0]) + "\n";
  for (std::size_t i = 1; i < argv.size(); ++i) text += "arg=" + narrow(argv[i]) + "\n";
  wchar_t buffer[32768];
  DWORD length = GetCurrentDirectoryW(32768, buffer);
  text += "cwd=" + narrow(std::wstring(buffer, length)) + "\n";
  length = GetModuleFileNameW(nullptr, buffer, 32768);
  text += "exe=" + narrow(std::wstring(buffer, length)) + "\n";
  std::wstring value;
  text += env(L"PYTHONPATH", value) ? "PYTHONPATH=" + narrow(value) + "\n" : "PYTHONPATH unset\n";
  text += "KAVRI_PRODUCT_NAME=" + narrow(env_or(L"KAVRI_PRODUCT_NAME", L"<unset>")) + "\n";
  // How many variables are named PYTHONPATH in any letter case: Windows
  // names are case-insensitive, so a replaced value must not sit beside the
  // old one.
  int pythonpaths = 0;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
      if (CompareStringOrdinal(e, 11, L"PYTHONPATH=", 11, TRUE) == CSTR_EQUAL) ++pythonpaths;
    }
    FreeEnvironmentStringsW(block);
  }
  text += "pythonpath_count=" + std::to_string(pythonpaths) + "\n";
  if (env(L"KAVRI_TEST_HANDLE", value)) {
    const auto h = reinterpret_cast<HANDLE>(
        static_cast<std::uintptr_t>(std::wcstoull(value.c_str(), nullptr, 10)));
    text += holds_parents_event(h) ? "handle=open\n" : "handle=closed\n";
  }
  // Which of its three standard streams the C runtime found open, as Python
  // judges them at its start ("in,out,err": 1 open, 0 missing); whether it
  // runs inside a job; the flags of its start-up information (hexadecimal).
  std::string stdio;
  for (int fd = 0; fd < 3; ++fd) {
    const intptr_t h = _get_osfhandle(fd);
    stdio += std::string(fd ? "," : "") + (h == -1 || h == -2 || h == 0 ? "0" : "1");
  }
  text += "stdio=" + stdio + "\n";
  BOOL in_job = FALSE;
  IsProcessInJob(GetCurrentProcess(), nullptr, &in_job);
  text += std::string("in_job=") + (in_job ? "1" : "0") + "\n";
  STARTUPINFOW startup{};
  GetStartupInfoW(&startup);
  char flags[16];
  std::snprintf(flags, sizeof flags, "%lx", static_cast<unsigned long>(startup.dwFlags));
  text += std::string("startup_flags=") + flags + "\n";
  text += "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
  // Written aside and renamed, so a test never reads half a record.
  const std::wstring part = file + L".part";
  DeleteFileW(part.c_str());
  append_to(part, text);
  MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void send_text(SOCKET s, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const int n = send(s, text.data() + done, static_cast<int>(text.size() - done), 0);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int serve(int port, std::chrono::steady_clock::time_point deadline) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 97;
  SOCKET listener =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 16) != 0) {
    return 98;
  }
  const int exit_code = _wtoi(env_or(L"KAVRI_TEST_EXIT_CODE", L"0").c_str());
  while (std::chrono::steady_clock::now() < deadline) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    timeval tv{0, 200 * 1000};
    if (select(0, &readable, nullptr, nullptr, &tv) <= 0) continue;
    SOCKET conn = accept(listener, nullptr, nullptr);
    if (conn == INVALID_SOCKET) continue;
    DWORD ms = 1000;
    setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int n = recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    if (request.rfind("POST /api/shutdown ", 0) == 0) {
      closesocket(conn);
      closesocket(listener);
      return exit_code;
    }
    if (request.rfind("GET /api/health ", 0) == 0) {
      const std::string body = "{\"status\":\"HEALTHY\"}";
      send_text(conn, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    } else {
      send_text(conn, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    }
    closesocket(conn);
  }
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> argv(wide, wide + argc);
  LocalFree(wide);

  if (argv.size() >= 2 && argv[1] == L"--version") {
    std::wstring probes;
    if (env(L"KAVRI_TEST_PROBES", probes)) append_to(probes, narrow(argv[0]) + " --version\n");
    return 0;
  }
  record_start(argv);
  const auto deadline = std::chrono::steady_clock::now() + kLifetime;
  const std::wstring mode = env_or(L"KAVRI_TEST_MODE", L"serve");
  if (mode.rfind(L"exit:", 0) == 0) {
    ExitProcess(static_cast<UINT>(std::wcstoul(mode.c_str() + 5, nullptr, 10)));
  }
  if (mode == L"sleep") {
    std::this_thread::sleep_until(deadline);
    return 0;
  }
  if (mode.rfind(L"serve-after:", 0) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(_wtoi(mode.c_str() + 12)));
  const int port = argv.size() >= 2 ? _wtoi(argv.back().c_str()) : 0;
  return serve(port, deadline);
}
