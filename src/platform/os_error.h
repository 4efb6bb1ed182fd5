// The operating system's own words for a failure, in the one form every host
// message uses: the system's message, a blank, then "(os error N)".
#pragma once

#include <string>

namespace kavri::platform {

// The text for an error code of this system (errno here, GetLastError on Windows).
std::string os_error_text(int code);

// The text for the calling thread's last error code.
std::string last_os_error_text();

}  // namespace kavri::platform
