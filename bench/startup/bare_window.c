// The yardstick of the start-up benchmark: a bare GTK 3 window holding one
// WebKitGTK 4.1 view, the same size as the program's main window, showing a
// small page answered from a custom scheme. Nothing else: no bridge, no
// second window, no policies.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title>"
    "<style>body{font:16px sans-serif;margin:0;display:grid;place-items:center;height:100vh;background:#f4f5f7}"
    "main{background:#fff;padding:32px 40px;border-radius:8px;box-shadow:0 2px 12px #0002}"
    "input,button{display:block;width:260px;margin:10px 0;padding:8px;font:inherit}</style></head>"
    "<body><main><h1>Sign in</h1><input placeholder=account><input type=password placeholder=password>"
    "<button>Sign in</button></main></body></html>";

static void on_request(WebKitURISchemeRequest* request, gpointer user_data) {
  (void)user_data;
  GInputStream* body = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, body, sizeof kPage - 1, "text/html");
  g_object_unref(body);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", on_request, NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
