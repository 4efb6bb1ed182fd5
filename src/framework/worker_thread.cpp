#include "framework/worker_thread.h"

#include <pthread.h>

#include <cstring>

namespace kavri::framework {

namespace {

void* trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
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
