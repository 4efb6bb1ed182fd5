// The test build of the program (kavri_testbuild) calls this before `run`:
// it lets WebKitWebDriver drive the real window and reports each finished
// page load on standard error. The shipped program does not link it.
#pragma once

namespace kavri::framework {

void enable_test_build();

}  // namespace kavri::framework
