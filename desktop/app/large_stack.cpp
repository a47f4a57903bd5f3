// Runs a job on a thread with a large stack of its own.
#include <pthread.h>

#include <cstring>

#include "app/large_stack.h"

namespace vemora {

bool run_on_large_stack(const std::function<void()>& build, std::string& error) {
  pthread_attr_t attributes;
  // pthread functions return an error number rather than setting errno, so strerror(rc) turns that
  // number into the reason.
  if (int rc = pthread_attr_init(&attributes); rc != 0) {
    error = std::strerror(rc);
    return false;
  }
  // When setting the stack size fails, the thread is not created and that code reaches the same
  // report below.
  int rc = pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attributes,
        +[](void* job) -> void* {
          (*static_cast<const std::function<void()>*>(job))();
          return nullptr;
        },
        const_cast<std::function<void()>*>(&build));
  }
  // The attributes were initialised, so they are destroyed on every path after this point.
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    error = std::strerror(rc);
    return false;
  }
  // Joining blocks until the job returns, so `build` outlives the thread that reads it through the
  // pointer.
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace vemora
