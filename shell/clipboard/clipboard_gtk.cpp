// The system clipboard through GTK: text, and file lists as `text/uri-list`
// plus the file managers' copied-files target, so a paste in a file manager
// copies the file.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "base/glib_handles.h"
#include "shell/clipboard.h"

namespace shell {
namespace {

// Target names offered for a file list; the second carries "copy" plus one URI per line.
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kCopiedFiles = "x-special/gnome-copied-files";

// Passed in the target table and handed back to provide_files as `info`, so one callback can serve
// both targets.
enum TargetInfo : guint { kInfoUriList = 1, kInfoCopiedFiles = 2 };

// The URIs of one write_files call, alive for as long as this program owns the clipboard.
struct OfferedFiles {
  std::vector<std::string> uris;
};

// Called by GTK each time another program asks for the file list; `info` picks the format, and any
// value other than kInfoUriList gets the copied-files text.
void provide_files(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user_data) {
  const auto* offered = static_cast<const OfferedFiles*>(user_data);
  if (info == kInfoUriList) {
    std::vector<gchar*> uris;
    // GTK takes a gchar** but only reads it; the strings stay alive in `offered`, which outlives
    // this call.
    for (const auto& u : offered->uris) uris.push_back(const_cast<gchar*>(u.c_str()));
    // gtk_selection_data_set_uris reads up to a null entry.
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
    return;
  }
  std::string text = "copy";
  for (const auto& u : offered->uris) text += "\n" + u;
  // Format 8 means the data is 8-bit units, so the length is the byte count.
  gtk_selection_data_set(data, gdk_atom_intern_static_string(kCopiedFiles), 8,
                         reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
}

// GTK's clear callback when the clipboard stops holding our data; the only place the offered list
// is deleted.
void forget_files(GtkClipboard*, gpointer user_data) { delete static_cast<OfferedFiles*>(user_data); }

class GtkSystemClipboard final : public Clipboard {
 public:
  Status open() override {
    if (!clipboard()) return fail("no display to reach the clipboard on");
    return {};
  }

  Result<ClipboardFormats> formats() override {
    GtkClipboard* cb = clipboard();
    if (!cb) return fail("no display to reach the clipboard on");
    // Blocks until the clipboard's owner answers.
    GdkAtom* targets = nullptr;
    gint count = 0;
    ClipboardFormats formats;
    // An empty clipboard offers no targets at all.
    if (!gtk_clipboard_wait_for_targets(cb, &targets, &count)) return formats;
    // The target array is GLib-allocated and must be g_free'd on every return path below.
    glib::Owned<GdkAtom, g_free> owned_targets(targets);
    // Files are reported only when the exact text/uri-list target is offered, not the copied-files
    // target alone.
    formats.text = gtk_targets_include_text(targets, count);
    const GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
    for (gint i = 0; i < count; ++i)
      if (targets[i] == uri_list) formats.files = true;
    return formats;
  }

  Result<std::string> read_text() override {
    GtkClipboard* cb = clipboard();
    if (!cb) return fail("no display to reach the clipboard on");
    glib::CharPtr text(gtk_clipboard_wait_for_text(cb));
    if (!text) return fail("the clipboard's text could not be read");
    return std::string(text.get());
  }

  Result<std::vector<std::filesystem::path>> read_files() override {
    GtkClipboard* cb = clipboard();
    if (!cb) return fail("no display to reach the clipboard on");
    glib::Owned<GtkSelectionData, gtk_selection_data_free> data(
        gtk_clipboard_wait_for_contents(cb, gdk_atom_intern_static_string(kUriList)));
    if (!data) return fail("the clipboard's file list could not be read");
    std::vector<std::filesystem::path> out;
    // A selection that is not a URI list gives a null array, and the result is then an empty list
    // rather than an error.
    if (glib::Strv uris{gtk_selection_data_get_uris(data.get())}) {
      for (gchar** u = uris.get(); *u; ++u) out.emplace_back(std::string(*u));
    }
    return out;
  }

  Status write_text(std::string_view text) override {
    GtkClipboard* cb = clipboard();
    if (!cb) return fail("no display to reach the clipboard on");
    // The length is passed, so the string_view need not be NUL-terminated.
    gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
    // A clipboard manager may keep the text after the program ends.
    gtk_clipboard_set_can_store(cb, nullptr, 0);
    return {};
  }

  Status write_files(const std::vector<std::filesystem::path>& files) override {
    GtkClipboard* cb = clipboard();
    if (!cb) return fail("no display to reach the clipboard on");
    auto offered = std::make_unique<OfferedFiles>();
    for (const auto& f : files) {
      glib::Error error;
      // g_filename_to_uri fails on a relative path; then the clipboard is left untouched and
      // nothing from this call is offered.
      glib::CharPtr uri(g_filename_to_uri(f.c_str(), nullptr, error.out()));
      if (!uri) return fail("a file cannot be put on the clipboard: " + error.message("not an absolute path"));
      offered->uris.emplace_back(uri.get());
    }
    static const GtkTargetEntry targets[] = {
        {const_cast<gchar*>(kUriList), 0, kInfoUriList},
        {const_cast<gchar*>(kCopiedFiles), 0, kInfoCopiedFiles},
    };
    // On refusal `offered` is still owned by the unique_ptr and is freed on return.
    if (!gtk_clipboard_set_with_data(cb, targets, G_N_ELEMENTS(targets), provide_files, forget_files, offered.get()))
      return fail("the clipboard refused the file list");
    // Released only after GTK accepted it, so the list has exactly one owner at every moment.
    offered.release();  // now owned by the clipboard, freed by forget_files
    gtk_clipboard_set_can_store(cb, nullptr, 0);
    return {};
  }

 private:
  // The CLIPBOARD selection of the default display; null when no display is open.
  static GtkClipboard* clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    return display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
  }
};

}  // namespace

std::unique_ptr<Clipboard> make_system_clipboard() { return std::make_unique<GtkSystemClipboard>(); }

}  // namespace shell
