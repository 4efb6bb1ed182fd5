/*
 * Builds the page's content-security policy and decides which URLs belong to the app's origin and
 * which link targets may be opened. compose_content_security_policy splits the policy on ';' and
 * trims each part, dropping empty ones. It appends the non-empty hashes to the last script-src,
 * else to the last default-src, else to a new "script-src 'self'", then joins the parts with "; ".
 * The three URL checks are prefix tests, and only is_external_link ignores case.
 */
#include "framework/page_security.h"

#include <array>
#include <cctype>
#include <vector>

namespace kavri::framework {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string_view directive_name(std::string_view directive) {
  // The name ends at a space or tab, so "script-src-elem" never matches "script-src".
  auto end = directive.find_first_of(" \t");
  return directive.substr(0, end);
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// Word characters as the rule means them; any byte of a multi-byte UTF-8
// sequence counts, since letters beyond ASCII are word characters too.
bool is_word_byte(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || u >= 0x80;
}

}  // namespace

std::string compose_content_security_policy(std::string_view policy,
                                            std::span<const std::string_view> script_hashes) {
  std::vector<std::string> directives;
  std::size_t start = 0;
  // Using <= also processes the segment after the last ';'; start then passes size and the loop
  // ends.
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto d = trim(policy.substr(start, end - start));
    if (!d.empty()) directives.emplace_back(d);
    start = end + 1;
  }
  std::string hashes;
  for (auto h : script_hashes)
    if (!h.empty()) hashes += " " + std::string(h);

  if (!hashes.empty()) {
    std::string* target = nullptr;
    for (auto& d : directives)
      if (directive_name(d) == "script-src") target = &d;
    if (target == nullptr)
      for (auto& d : directives)
        if (directive_name(d) == "default-src") target = &d;
    if (target != nullptr)
      *target += hashes;
    else
      directives.push_back("script-src 'self'" + hashes);
  }

  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

bool is_app_url(std::string_view url) {
  if (!url.starts_with(kAppOrigin)) return false;
  auto rest = url.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool shell_open_allowed(std::string_view target) {
  constexpr std::array<std::string_view, 4> kPrefixes = {"mailto:", "tel:", "http://", "https://"};
  for (auto p : kPrefixes)
    if (target.starts_with(p) && target.size() > p.size() && is_word_byte(target[p.size()]))
      return true;
  return false;
}

bool is_external_link(std::string_view url) {
  return starts_with_ci(url, "http://") || starts_with_ci(url, "https://") ||
         starts_with_ci(url, "mailto:") || starts_with_ci(url, "tel:");
}

}  // namespace kavri::framework
