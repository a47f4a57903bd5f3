// A real-window test that lacks a part of this machine says which and skips;
// under CI=true it fails instead, so a run never passes on a test that did not
// run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

inline bool host_test_in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

#define HOST_TEST_SKIP(reason)                                                             \
  do {                                                                                     \
    if (host_test_in_ci()) FAIL() << "SKIP: " << (reason) << " (a failure under CI=true)"; \
    GTEST_SKIP() << (reason);                                                              \
  } while (false)
