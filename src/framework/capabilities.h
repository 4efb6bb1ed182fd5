// The page-callable operations of the framework and its plug-ins, and the
// check of a call against the capability grant. An operation is named
// "<plug-in>|<operation>"; the page invokes it as "plugin:<plug-in>|<operation>".
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "framework/config.h"
#include "result.h"

namespace kavri::framework {

// Every operation the framework answers, granted or not.
std::span<const std::string_view> known_operations();
bool is_known_operation(std::string_view operation);

// Who is calling: the window's label and whether its page is the
// application's own (served from the asset table).
struct Caller {
  std::string_view window_label;
  bool local_page = false;
};

// Allowed when one capability names the caller's window, admits its page and
// lists the operation. The message of a refusal names the operation.
Result<void> check_grant(std::span<const Capability> capabilities, const Caller& caller,
                         std::string_view operation);

}  // namespace kavri::framework
