// Entry point of `kavri_testbuild`, the same program as `kavri` with WebKit
// automation allowed so end-to-end tests drive the real window through
// WebKitWebDriver. It ignores the arguments WebKitWebDriver passes.
#include "framework/test_build.h"
#include "lib.h"

int main() {
  kavri::framework::enable_test_build();
  kavri::run();
}
