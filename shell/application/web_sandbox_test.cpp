#include "application/web_sandbox.h"

#include <gtest/gtest.h>

#include <set>

namespace shell::gtk {
namespace {

TEST(WebSandbox, UsableOnlyWhenBubblewrapAndItsProxyAreThereAndBubblewrapStarts) {
  struct Case {
    const char* name;
    std::set<std::string> installed;
    std::optional<std::string> start;               // what starting bubblewrap said, nothing when it ran
    std::optional<std::string> why;                 // nothing: usable
    std::optional<std::string> bus = std::nullopt;  // why the session bus does not answer, nothing when it does
  };
  const std::set<std::string> both{kBubblewrap, kDbusProxy};
  const Case cases[] = {
      {"everything there", both, std::nullopt, std::nullopt},
      {"no bubblewrap", {kDbusProxy}, std::nullopt, "/usr/bin/bwrap is not installed"},
      {"no proxy", {kBubblewrap}, std::nullopt, "/usr/bin/xdg-dbus-proxy is not installed"},
      {"no user namespaces", both,
       "bwrap: No permissions to create new namespace, likely because the kernel does not allow non-privileged "
       "user namespaces.\nmore",
       "bubblewrap cannot start: bwrap: No permissions to create new namespace, likely because the kernel does not "
       "allow non-privileged user namespaces."},
      // WebKit's proxy of an unreachable session bus would end the program.
      {"the session bus does not answer", both, std::nullopt,
       "the session bus cannot be reached: Could not connect: No such file or directory",
       "Could not connect: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int starts = 0;
    SandboxProbe probe;
    probe.executable = [&](const char* path) { return c.installed.count(path) > 0; };
    probe.try_start = [&] {
      ++starts;
      return c.start;
    };
    probe.session_bus = [&] { return c.bus; };
    EXPECT_EQ(sandbox_unusable(probe), c.why);
    // Bubblewrap is only tried once both programs are there.
    EXPECT_EQ(starts, c.installed == both ? 1 : 0);
  }
}

}  // namespace
}  // namespace shell::gtk
