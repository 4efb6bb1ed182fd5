// POSIX side of the OS error text: strerror's message for an errno value.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/os_error.h"

namespace kavri::platform {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  std::string text = message != nullptr ? message : "Unknown error";
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace kavri::platform
