#include "framework/worker_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>

namespace kavri::framework {

namespace {

void* trampoline(void* arg) {
  // An exception leaving a thread's function ends the program; the caller
  // sees that the work did not finish and reports it in its own words.
  try {
    (*static_cast<std::function<void()>*>(arg))();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[Kavri] the worker thread failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[Kavri] the worker thread failed\n");
  }
  return nullptr;
}

}  // namespace

Result<void> run_on_worker_thread(std::size_t stack_bytes, std::function<void()> work) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return make_error(std::strerror(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, &work);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return make_error(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace kavri::framework
