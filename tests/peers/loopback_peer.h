// Small loopback peers for the health tests: a listener on 127.0.0.1 at a
// free port whose connections are handled by the test's own function on a
// thread, plus helpers for finding free ports and running programs with their
// standard error kept.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#endif
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kavri::test {

// The few socket calls that differ between BSD sockets and Winsock.
#ifdef _WIN32
using PeerSocket = SOCKET;
inline constexpr PeerSocket kNoPeerSocket = INVALID_SOCKET;
inline constexpr int kPeerSendFlags = 0;
// Winsock is started once before the first socket; sockets are not
// inherited, so a child started meanwhile never keeps a port alive.
inline PeerSocket open_peer_socket() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
  return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}
inline void close_peer_socket(PeerSocket s) { ::closesocket(s); }
inline void set_peer_read_timeout(PeerSocket s, int seconds) {
  DWORD ms = static_cast<DWORD>(seconds) * 1000;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}
inline bool wait_readable(PeerSocket s, int ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval tv{0, ms * 1000};
  return ::select(0, &readable, nullptr, nullptr, &tv) > 0;
}
#else
using PeerSocket = int;
inline constexpr PeerSocket kNoPeerSocket = -1;
inline constexpr int kPeerSendFlags = MSG_NOSIGNAL;
inline PeerSocket open_peer_socket() { return ::socket(AF_INET, SOCK_STREAM, 0); }
inline void close_peer_socket(PeerSocket s) { ::close(s); }
inline void set_peer_read_timeout(PeerSocket s, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}
inline bool wait_readable(PeerSocket s, int ms) {
  pollfd pfd{s, POLLIN, 0};
  return ::poll(&pfd, 1, ms) > 0;
}
#endif

// A port on 127.0.0.1 that nothing listens on right now.
inline std::uint16_t free_loopback_port() {
  PeerSocket fd = open_peer_socket();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close_peer_socket(fd);
  return ntohs(addr.sin_port);
}

class LoopbackPeer {
 public:
  // Called once per accepted connection with its socket; the socket is
  // closed when the handler returns.
  using Handler = std::function<void(PeerSocket fd, LoopbackPeer& peer)>;

  explicit LoopbackPeer(Handler handler) : handler_(std::move(handler)) {
    listener_ = open_peer_socket();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }

  ~LoopbackPeer() {
    stopping_ = true;
    thread_.join();
    close_peer_socket(listener_);
  }

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_; }
  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // Reads what the client sends until the blank line that ends its request
  // head (or one second of silence) and keeps it for received().
  std::string read_request(PeerSocket fd) {
    set_peer_read_timeout(fd, 1);
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::lock_guard lock(mutex_);
    received_ += request;
    return request;
  }

  static void send_text(PeerSocket fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      auto n = ::send(fd, text.data() + done, static_cast<int>(text.size() - done), kPeerSendFlags);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // Sleeps until the peer is being torn down or `limit` has passed.
  void hold(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!stopping_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  void loop() {
    while (!stopping_) {
      if (!wait_readable(listener_, 20)) continue;
      PeerSocket fd = ::accept(listener_, nullptr, nullptr);
      if (fd == kNoPeerSocket) continue;
      ++connections_;
      handler_(fd, *this);
      close_peer_socket(fd);
    }
  }

  Handler handler_;
  PeerSocket listener_ = kNoPeerSocket;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string received_;
};

// A peer that reads each request and answers it with `writes`, one send
// each, `gap` apart.
inline LoopbackPeer::Handler reply_with(std::vector<std::string> writes,
                                        std::chrono::milliseconds gap = {}) {
  return [writes = std::move(writes), gap](PeerSocket fd, LoopbackPeer& peer) {
    peer.read_request(fd);
    for (std::size_t i = 0; i < writes.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(gap);
      LoopbackPeer::send_text(fd, writes[i]);
    }
  };
}

inline const std::string kHealthyReply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 20\r\n"
    "Connection: close\r\n\r\n{\"status\":\"HEALTHY\"}";

#ifndef _WIN32  // the Windows suites have their own in tests/windows
// A program run to its end (or to a deadline) with its standard error kept.
// A program still running when its ProgramRun goes away (a failed
// assertion) is killed, so a failing test leaves nothing behind.
struct ProgramRun {
  pid_t pid = -1;
  std::filesystem::path stderr_file;

  ProgramRun() = default;
  ProgramRun(ProgramRun&& other) noexcept
      : pid(std::exchange(other.pid, -1)),
        stderr_file(std::move(other.stderr_file)),
        exit_code(other.exit_code),
        reaped(other.reaped) {}
  ProgramRun& operator=(ProgramRun&&) = delete;
  ~ProgramRun() {
    if (pid > 0 && !reaped) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }

  // Starts `program` with `args`, standard error into `stderr_file`.
  static ProgramRun start(const std::filesystem::path& program, std::vector<std::string> args,
                          const std::filesystem::path& stderr_file) {
    ProgramRun run;
    run.stderr_file = stderr_file;
    std::vector<std::string> storage{program.string()};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string err_path = stderr_file.string();
    run.pid = ::fork();
    if (run.pid == 0) {
      // A process group of its own, so a test can end the program the way a
      // terminal's Ctrl-C would: by signalling its whole group.
      ::setpgid(0, 0);
      int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(126);
    }
    return run;
  }

  // The exit code once the program has ended; nullopt when `limit` passed
  // first (the program is then killed, so no test hangs on it).
  std::optional<int> finish(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!poll_exit()) {
      if (std::chrono::steady_clock::now() >= until) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        reaped = true;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exit_code;
  }

  bool running() { return !poll_exit(); }

  std::optional<int> exit_code;
  bool reaped = false;

 private:
  bool poll_exit() {
    if (reaped) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    reaped = true;
    if (WIFEXITED(status)) exit_code = WEXITSTATUS(status);
    return true;
  }
};

// True while the process exists and has not ended (zombies count as ended).
inline bool process_alive(pid_t pid) {
  std::error_code ec;
  auto stat_path = std::filesystem::path("/proc") / std::to_string(pid) / "stat";
  FILE* f = std::fopen(stat_path.c_str(), "r");
  if (!f) return false;
  char buf[512] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string stat(buf, n);
  auto close_paren = stat.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= stat.size()) return false;
  char state = stat[close_paren + 2];
  return state != 'Z' && state != 'X';
}
#endif

}  // namespace kavri::test
