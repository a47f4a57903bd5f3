/*
 * Checks that run_on_large_stack runs its job on a thread other than the caller's and that the
 * stack of that thread is at least 8 MiB.
 */
#include "app/large_stack.h"

#include <pthread.h>

#include <thread>

#include <gtest/gtest.h>

namespace vemora {
namespace {

TEST(LargeStack, RunsTheJobOnAnotherThreadWithAtLeast8MiB) {
  std::thread::id job_thread;
  std::size_t stack = 0;
  std::string error;
  ASSERT_TRUE(run_on_large_stack(
      [&] {
        job_thread = std::this_thread::get_id();
        pthread_attr_t attributes;
        // pthread_getattr_np is a glibc extension that reports the stack size of the running
        // thread.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
      },
      error))
      << error;
  EXPECT_NE(job_thread, std::this_thread::get_id());
  EXPECT_GE(stack, std::size_t(8) * 1024 * 1024);
}

}  // namespace
}  // namespace vemora
