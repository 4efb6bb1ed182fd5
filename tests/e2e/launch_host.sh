#!/bin/sh
# Started by WebKitWebDriver in place of a browser. Runs the program under
# test with its streams and exit status recorded in $KAVRI_E2E_RUN_DIR, which
# the harness reads (WebDriver itself never reports how the browser ended).
# The arguments WebKitWebDriver adds are not passed on: the program reads none.
# Only shell built-ins are used, so the test may give the program any PATH.
"$KAVRI_E2E_PROGRAM" >"$KAVRI_E2E_RUN_DIR/stdout" 2>"$KAVRI_E2E_RUN_DIR/stderr" &
child=$!
echo "$child" >"$KAVRI_E2E_RUN_DIR/pid"
wait "$child"
echo "$?" >"$KAVRI_E2E_RUN_DIR/status"
: >"$KAVRI_E2E_RUN_DIR/status.done"
