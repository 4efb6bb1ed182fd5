// A stand-in for the local AI daemon (and for the launcher) in the process
// tests. It writes down how it was started, then behaves as the test asks:
//   KAVRI_TEST_RECORD    file to write argv, working folder, pid and the
//                        environment values the launcher sets
//   KAVRI_TEST_PROBES    file that each "--version" run appends its name to
//   KAVRI_TEST_MODE      "serve" (default): answer the health and shutdown
//                        exchanges on 127.0.0.1 at the port given as the last
//                        argument; "serve-after:MS": the same, listening
//                        only MS milliseconds after the start; "sleep": run
//                        and ignore everything; "exit:N": exit with code N at
//                        once
//   KAVRI_TEST_EXIT_CODE exit code after a shutdown request (default 0)
// Every mode ends by itself after 90 seconds, so a failed test leaves nothing
// running for long.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr auto kLifetime = std::chrono::seconds(90);

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

void record_start(int argc, char** argv) {
  const char* file = std::getenv("KAVRI_TEST_RECORD");
  if (!file) return;
  std::string text = "argv0=" + std::string(argv[0]) + "\n";
  for (int i = 1; i < argc; ++i) text += "arg=" + std::string(argv[i]) + "\n";
  std::error_code ec;
  text += "cwd=" + std::filesystem::current_path(ec).string() + "\n";
  const char* pp = std::getenv("PYTHONPATH");
  text += pp ? "PYTHONPATH=" + std::string(pp) + "\n" : "PYTHONPATH unset\n";
  text += "KAVRI_PRODUCT_NAME=" + env_or("KAVRI_PRODUCT_NAME", "<unset>") + "\n";
  text += "pid=" + std::to_string(getpid()) + "\n";
  // Written aside and renamed, so a test never reads half a record.
  std::string tmp = std::string(file) + ".part";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
  }
  std::rename(tmp.c_str(), file);
}

void send_text(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

int serve(int port, std::chrono::steady_clock::time_point deadline) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 16) != 0) {
    std::perror("test_daemon: listen");
    return 98;
  }
  int exit_code = std::atoi(env_or("KAVRI_TEST_EXIT_CODE", "0").c_str());
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{listener, POLLIN, 0};
    if (::poll(&pfd, 1, 200) <= 0) continue;
    int conn = ::accept(listener, nullptr, nullptr);
    if (conn < 0) continue;
    timeval tv{1, 0};
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    if (request.rfind("POST /api/shutdown ", 0) == 0) {
      ::close(conn);
      return exit_code;
    }
    if (request.rfind("GET /api/health ", 0) == 0) {
      const std::string body = "{\"status\":\"HEALTHY\"}";
      send_text(conn, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    } else {
      send_text(conn, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    }
    ::close(conn);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    if (const char* probes = std::getenv("KAVRI_TEST_PROBES")) {
      std::ofstream out(probes, std::ios::app);
      out << argv[0] << " --version\n";
    }
    return 0;
  }
  record_start(argc, argv);
  auto deadline = std::chrono::steady_clock::now() + kLifetime;
  std::string mode = env_or("KAVRI_TEST_MODE", "serve");
  if (mode.rfind("exit:", 0) == 0) return std::atoi(mode.c_str() + 5);
  if (mode == "sleep") {
    std::this_thread::sleep_until(deadline);
    return 0;
  }
  if (mode.rfind("serve-after:", 0) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(mode.c_str() + 12)));
  int port = argc >= 2 ? std::atoi(argv[argc - 1]) : 0;
  return serve(port, deadline);
}
