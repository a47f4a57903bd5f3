// The save dialog as a native GTK file chooser. It is shown without blocking
// the event loop and answers on the main thread when the user closes it.
#include <gtk/gtk.h>

#include <string>

#include "base/glib_handles.h"
#include "base/main_thread.h"
#include "shell/save_dialog.h"

namespace shell {
namespace {

using Done = std::function<void(Result<std::optional<std::filesystem::path>>)>;

struct OpenDialog {
  glib::Ref<GtkFileChooserNative> chooser;
  Done done;
};

void on_response(GtkNativeDialog*, gint response, gpointer user_data) {
  auto* open = static_cast<OpenDialog*>(user_data);
  Result<std::optional<std::filesystem::path>> answer = std::optional<std::filesystem::path>{};
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->chooser.get());
    if (glib::CharPtr file{gtk_file_chooser_get_filename(chooser)}) {
      answer = std::optional<std::filesystem::path>(std::string(file.get()));
    } else if (glib::CharPtr uri{gtk_file_chooser_get_uri(chooser)}) {
      // A location with no local path is answered as its URI.
      answer = std::optional<std::filesystem::path>(std::string(uri.get()));
    }
  }
  Done done = std::move(open->done);
  g_signal_handlers_disconnect_by_data(open->chooser.get(), open);
  // The chooser is still emitting this signal: its reference goes on a later turn.
  post_to_main_loop([chooser = std::move(open->chooser)] {}, G_PRIORITY_DEFAULT_IDLE);
  delete open;
  done(std::move(answer));
}

class GtkSaveDialog final : public SaveDialog {
 public:
  void ask(const SaveDialogOptions& options, Done done) override {
    if (!gdk_display_get_default()) {
      done(fail("no display to show the save dialog on"));
      return;
    }
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), options.file_name.c_str());
    auto* open = new OpenDialog{glib::Ref<GtkFileChooserNative>::adopt(chooser), std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), open);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }
};

}  // namespace

std::unique_ptr<SaveDialog> make_system_save_dialog() { return std::make_unique<GtkSaveDialog>(); }

}  // namespace shell
