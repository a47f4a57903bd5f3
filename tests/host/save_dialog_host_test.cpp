// Saving a stored download through the real GTK save dialog, answered the way
// a user would: the dialog is found among the windows and its buttons pressed.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "bridge/invoke_handler.h"
#include "bridge/workers.h"
#include "file_actions/attachment_dir.h"
#include "file_actions/commands.h"
#include "file_actions/test_support.h"
#include "files_host_app.h"

namespace vemora {
namespace {

using host::spin_until;

// Each test gets its own temporary data folder, a Workers object in the app state, the file-action
// commands, and one stored download for user "u1" and file "f1", named "a.txt", holding "the
// stored bytes"; `folder` is that download's attachment folder, where a save leaves "export.json".
class SaveDialogHost : public ::testing::Test {
 public:
  SaveDialogHost() {
    app.data_dir = tmp.path() / "data";
    app.state().manage(std::make_shared<Workers>());
    register_file_action_commands(registry);
    auto stored = testing::store_download(registry, app, "u1", "f1", "a.txt", "the stored bytes");
    EXPECT_TRUE(stored);
    folder = *attachment_dir(app, "u1", "f1");
  }

  // Calls the command through the dispatcher, which runs it off the main thread.
  void start_save() {
    // The responder may run on another thread, so `answer` is only touched under `mutex`;
    // resetting it here makes answered() report only the answer to this call.
    std::lock_guard lock(mutex);
    answer.reset();
    shell::Call call;
    call.window_label = "main";
    call.name = "save_downloaded_file";
    const std::string args = R"({"userId":"u1","fileId":"f1"})";
    call.payload.bytes.assign(args.begin(), args.end());
    // The responder stores the response under the same lock that answered() takes when it polls.
    ASSERT_TRUE(invoke_handler(registry, app, call, shell::Responder([this](shell::Response r) {
                                 std::lock_guard lock(mutex);
                                 answer = std::move(r);
                               })));
  }
  bool answered() {
    std::lock_guard lock(mutex);
    return answer.has_value();
  }

  // The save dialog on screen, if any.
  static GtkDialog* shown_dialog() {
    // Only mapped file-chooser dialogs count, so a dialog that has answered and been hidden is no
    // longer found; if several are shown, the last one in the list wins.
    GtkDialog* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
        found = GTK_DIALOG(w->data);
    g_list_free(windows);
    return found;
  }
  GtkDialog* wait_for_dialog() {
    // The result of the wait is not checked: the dialog is looked up again, so this returns null
    // if none appeared in time, and callers assert on that.
    spin_until([] { return shown_dialog() != nullptr; });
    return shown_dialog();
  }

  testing::TempDir tmp;
  host::FilesHostApp app;
  CommandRegistry registry;
  std::filesystem::path folder;
  std::mutex mutex;
  std::optional<shell::Response> answer;
};

TEST_F(SaveDialogHost, CancelThenSave) {
  start_save();
  GtkDialog* dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  gchar* proposed = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
  EXPECT_STREQ(proposed, "a.txt");
  g_free(proposed);
  // Cancelling must answer JSON false and write no "export.json".
  gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&] { return answered(); }));
  EXPECT_EQ(answer->kind, shell::Response::Kind::Json);
  EXPECT_EQ(answer->json_text, "false");
  EXPECT_FALSE(std::filesystem::exists(folder / "export.json"));
  // Waiting for the first dialog to go away keeps the next wait_for_dialog from finding it again.
  ASSERT_TRUE(spin_until([] { return shown_dialog() == nullptr; }));

  const auto out = tmp.path() / "chosen folder";
  std::filesystem::create_directories(out);
  start_save();
  dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);

  // While the dialog is open the main loop keeps serving other commands.
  std::atomic<bool> served{false};
  // Both idle sources have the same priority and run in the order they were added, so once
  // `served` is set, the cached_file_exists call has already run on the main loop while the dialog
  // is open.
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* self = static_cast<SaveDialogHost*>(p);
        auto r =
            testing::call_json(self->registry, self->app, "cached_file_exists", {{"userId", "u1"}, {"fileId", "f1"}});
        EXPECT_TRUE(r && r->json == true);
        return G_SOURCE_REMOVE;
      },
      this);
  g_idle_add(
      [](gpointer p) -> gboolean {
        static_cast<std::atomic<bool>*>(p)->store(true);
        return G_SOURCE_REMOVE;
      },
      &served);
  ASSERT_TRUE(spin_until([&] { return served.load(); }));
  // The save command is still waiting on the dialog, so it has not answered yet.
  EXPECT_FALSE(answered());

  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_current_folder(chooser, out.c_str());
  // The chosen name has non-ASCII characters and a space; the saved file must keep both.
  gtk_file_chooser_set_current_name(chooser, "导出 copy.txt");
  GtkWidget* save_button = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_ACCEPT);
  ASSERT_NE(save_button, nullptr);
  gtk_button_clicked(GTK_BUTTON(save_button));
  ASSERT_TRUE(spin_until([&] { return answered(); }));
  EXPECT_EQ(answer->kind, shell::Response::Kind::Json) << answer->error;
  EXPECT_EQ(answer->json_text, "true");
  const auto target = out / "导出 copy.txt";
  EXPECT_EQ(testing::slurp(target), "the stored bytes");
  // "export.json" records the path that was saved to, as a JSON string.
  EXPECT_EQ(Json::parse(testing::slurp(folder / "export.json")), Json(target.string()));
}

}  // namespace
}  // namespace vemora

int main(int argc, char** argv) { return vemora::host::run_tests_on_display(argc, argv); }
