/*
 * POSIX side of the environment: variables are read through the C library and kept only when their
 * bytes form valid UTF-8. The home folder comes from HOME or else the account's password entry,
 * the data folder from an absolute XDG_DATA_HOME or else ~/.local/share, and there are no system
 * secret folders.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/env.h"

namespace kavri::platform {

namespace {

// The lead byte gives the count n of continuation bytes, and each continuation adds six bits to
// the code point.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The sequence's last byte is s[i+n], so a lone "\xC3" at the end (i=0, n=1, size 1) is
    // refused.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not Unicode.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> env_unicode(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> user_home_folder() {
  // An empty HOME falls through to the password entry.
  if (auto h = env_unicode("HOME"); h && !h->empty()) return std::filesystem::path(*h);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return std::filesystem::path(pw->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> default_local_data_folder() {
  // A relative XDG_DATA_HOME is ignored.
  if (auto xdg = env_unicode("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return std::filesystem::path(*xdg);
  auto home = user_home_folder();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

std::vector<std::filesystem::path> system_secret_folders() { return {}; }

std::optional<std::filesystem::path> daemon_data_base() { return default_local_data_folder(); }

}  // namespace kavri::platform
