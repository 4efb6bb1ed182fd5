// Entry point of `kavri`: all of start-up and the event loop live in `run`.
#include "lib.h"

int main() { kavri::run(); }
