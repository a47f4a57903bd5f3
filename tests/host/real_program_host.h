// The whole program in a real-window test: its packed page, its windows and
// its commands, in a home of its own, checked from a thread beside its event
// loop.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/app_main.h"
#include "app/commands.h"
#include "shell/icon_decode.h"
#include "shell/runner.h"

namespace host_program {

// A home of its own under the temporary folder, with its data, cache and
// config folders, set for the program.
inline std::filesystem::path make_home(const std::string& name) {
  auto home = std::filesystem::temp_directory_path() / ("vemora-" + name + "-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  for (const char* folder : {"data", "cache", "config"}) std::filesystem::create_directories(home / folder);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  // Xvfb has no GPU buffers to share: without this the web views paint nothing.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  return home;
}

inline void remove_home(const std::filesystem::path& home) {
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}

// Runs the program as a user starts it. Once it has started, `checks` runs on
// a thread of its own with the application and `finish`, which ends the
// program; `fail` records what went wrong. The program must end with 0.
inline void run_program(const std::function<void(std::string)>& fail,
                        const std::function<void(shell::Application&, const std::function<void()>& finish)>& checks) {
  using namespace std::chrono_literals;
  std::promise<shell::Application*> started;
  auto app_future = started.get_future();
  auto commands = std::make_shared<const vemora::CommandRegistry>(vemora::application_commands());
  auto spec = vemora::app_spec(
      vemora::build_app_context(vemora::packed_web_assets(), shell::decode_icon, commands->grants()), commands);
  auto setup = spec.setup;
  spec.setup = [&, setup](shell::Application& app) -> shell::Status {
    if (auto done = setup(app); !done) return done;
    started.set_value(&app);
    return {};
  };

  std::thread checker([&] {
    if (app_future.wait_for(60s) != std::future_status::ready) {
      fail("the program did not start");
      return;
    }
    shell::Application& app = *app_future.get();
    const std::function<void()> finish = [&] { (void)app.run_on_main_thread([&] { app.exit(0); }); };
    checks(app, finish);
  });

  auto exit_code = shell::run_application(std::move(spec));
  checker.join();
  ASSERT_TRUE(exit_code) << exit_code.error();
  EXPECT_EQ(*exit_code, 0);
}

// A test of the whole program on the session's screen, in a home of its own
// named after the test suite; failures found beside the event loop are
// gathered in `failures` and reported by the test once the program ended.
class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/with-session.sh";
    home_ = make_home(testing::UnitTest::GetInstance()->current_test_info()->test_suite_name());
  }
  void TearDown() override { remove_home(home_); }

  void fail(std::string what) {
    std::lock_guard lock(failures_mutex_);
    failures.push_back(std::move(what));
  }
  void run(const std::function<void(shell::Application&, const std::function<void()>& finish)>& checks) {
    run_program([this](std::string what) { fail(std::move(what)); }, checks);
  }

  std::vector<std::string> failures;

 private:
  std::mutex failures_mutex_;
  std::filesystem::path home_;
};

}  // namespace host_program
