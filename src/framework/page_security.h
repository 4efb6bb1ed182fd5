// The rules the framework applies to the page it serves: the content-security
// policy with the asset table's script hashes, which addresses count as the
// application's own origin, and which link targets may go to the system's
// handler.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kavri::framework {

// The custom scheme the page is served from, and its one origin.
inline constexpr std::string_view kAppScheme = "kavri";
inline constexpr std::string_view kAppOrigin = "kavri://localhost";

// The policy with the script hashes added to its script sources (to
// `default-src` when it has no `script-src`). Listing any hash makes the
// browser ignore 'unsafe-inline' for scripts, so inline script is refused
// while the table's own files run.
std::string compose_content_security_policy(std::string_view policy,
                                            std::span<const std::string_view> script_hashes);

// True when the address lies on the application's own origin.
bool is_app_url(std::string_view url);

// The shell plug-in's open rule: "mailto:" or "tel:" followed by a word
// character, or "http://" or "https://" followed by a word character.
bool shell_open_allowed(std::string_view target);

// Links with target _blank that the framework hands to the system's handler.
bool is_external_link(std::string_view url);

}  // namespace kavri::framework
