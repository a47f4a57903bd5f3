/*
 * Provides a shell::Application for real-host tests. It uses the system clipboard, opener and save
 * dialog, and takes its data and cache folders from public fields that the tests set. Window,
 * tray, monitor, emit and peer-connection members return null, empty or "unused" failures, and
 * data protection always reports Unavailable. Work posted to the main thread from elsewhere waits
 * until GLib's default main context is iterated, which spin_until does. The same header supplies
 * the polling helper, a path-to-URI helper and the test entry point that needs a display.
 */
#pragma once
// A small application for the real-host tests of the file and clipboard
// commands: the system clipboard, opener and save dialog, private folders, and
// the GTK main loop as the event loop. Windows and icons are not needed.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "shell/application.h"

namespace vemora::host {

// Both operations fail with Kind::Unavailable, so any code that tries to protect data sees
// protection as absent.
class NoProtection final : public shell::DataProtection {
 public:
  shell::ProtectionResult<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t>) override {
    return std::unexpected(shell::ProtectionError{shell::ProtectionError::Kind::Unavailable, "unused"});
  }
  shell::ProtectionResult<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t>) override {
    return std::unexpected(shell::ProtectionError{shell::ProtectionError::Kind::Unavailable, "unused"});
  }
};

class FilesHostApp final : public shell::Application {
 public:
  // main_ records the constructing thread as the main thread, so the app must be built on the
  // thread that iterates the default main context.
  FilesHostApp()
      : main_(std::this_thread::get_id()),
        clipboard_(shell::make_system_clipboard()),
        opener_(shell::make_system_opener()),
        dialog_(shell::make_system_save_dialog()) {}

  shell::Window* get_window(std::string_view) override { return nullptr; }
  shell::Result<shell::Window*> create_window(const shell::WindowAttributes&) override { return shell::fail("unused"); }
  shell::Result<std::optional<shell::MonitorInfo>> primary_monitor() override { return std::nullopt; }
  shell::Status emit(std::string_view, const nlohmann::ordered_json&) override { return {}; }
  shell::Status emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override { return {}; }
  // On the main thread the task runs inline before returning. Otherwise it is moved to the heap
  // and queued as an idle source; the callback runs it once, deletes it and returns
  // G_SOURCE_REMOVE, so it runs only when the default context is iterated.
  shell::Status run_on_main_thread(std::function<void()> task) override {
    if (is_main_thread()) {
      task();
      return {};
    }
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* t = static_cast<std::function<void()>*>(p);
          (*t)();
          delete t;
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)));
    return {};
  }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }
  void exit(int) override {}
  const std::optional<shell::Icon>& default_window_icon() const override { return icon_; }
  shell::Result<shell::TrayIcon*> create_tray_icon(shell::TrayIconSpec) override { return shell::fail("unused"); }
  shell::TrayIcon* tray_icon(std::string_view) override { return nullptr; }
  // These folder getters return the fields as successes even when they were never set.
  shell::Result<std::filesystem::path> app_data_dir() override { return data_dir; }
  shell::Result<std::filesystem::path> app_cache_dir() override { return cache_dir; }
  shell::StateRegistry& state() override { return state_; }
  shell::Clipboard& clipboard() override { return *clipboard_; }
  shell::Opener& opener() override { return *opener_; }
  shell::SaveDialog& save_dialog() override { return *dialog_; }
  shell::DataProtection& data_protection() override { return protection_; }
  shell::Result<std::unique_ptr<shell::PeerConnection>> create_peer_connection(shell::PeerObserver&) override {
    return shell::fail("unused");
  }

  std::filesystem::path data_dir, cache_dir;

 private:
  std::thread::id main_;
  std::optional<shell::Icon> icon_;
  shell::StateRegistry state_;
  std::unique_ptr<shell::Clipboard> clipboard_;
  std::unique_ptr<shell::Opener> opener_;
  std::unique_ptr<shell::SaveDialog> dialog_;
  NoProtection protection_;
};

// Runs the main loop until `done` holds or `seconds` pass; answers `done()`.
inline bool spin_until(const std::function<bool()>& done, double seconds = 10) {
  // done() is tested before the deadline on every pass, so it is checked at least once even when
  // seconds is 0.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // The iteration does not block. When no event was dispatched, the loop sleeps 2 ms so that
    // waiting does not spin the CPU at full speed.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The file: URI of a local path.
inline std::string uri_of(const std::filesystem::path& p) {
  gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  std::string out(uri);
  g_free(uri);
  return out;
}

// The tests' main: gtest reads its flags, then GTK opens the session's display
// (the tests fail at once without one).
inline int run_tests_on_display(int& argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // GTK initialises only after gtest has removed its own flags from argc and argv; gtk_init_check
  // returns false when no display can be opened.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: these tests need an X display (run them inside scripts/with-session.sh)\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}

}  // namespace vemora::host
