// A web-process extension for the bridge benchmark: gives pages of the asset
// origin (main frame only) `window.__benchExtension`, whose calls travel as
// user messages between the page's web process and its view in the host:
//
//   read(kind, size, done)  asks the host for `size` bytes; `done(buffer)`
//                           gets them as an ArrayBuffer. kind "variant": the
//                           bytes come inside the reply (a GVariant "ay"),
//                           "memfd": the reply carries a memfd the extension
//                           reads into the ArrayBuffer.
//   write(kind, buffer, done) sends the buffer's bytes to the host the same
//                           two ways; `done(size)` gets the size the host saw.
//
// The asset origin comes in the initialization user data: the first text of
// the shell's page extension's data (it shares the folder).
#define _GNU_SOURCE
#include <gio/gunixfdlist.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

static char* asset_prefix;  // "<asset origin>/"

typedef struct {
  JSCValue* done;
  gboolean memfd;
} PendingRead;

// A fresh ArrayBuffer of `size` bytes. JavaScriptCore keeps array buffers in
// its own cage: one made over outside memory (a mapping, the reply's bytes)
// ends the web process, so every answer is copied in once.
static JSCValue* new_buffer(JSCContext* context, gsize size, guint8** data) {
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
  *data = jsc_value_typed_array_get_data(array, NULL);
  JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
  g_object_unref(array);
  return buffer;
}

static void call_done(JSCValue* done, JSCValue* argument) {
  JSCValue* result = jsc_value_function_call(done, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
  if (result) g_object_unref(result);
}

static void on_read_reply(GObject* source, GAsyncResult* result, gpointer data) {
  PendingRead* pending = data;
  JSCContext* context = jsc_value_get_context(pending->done);
  GError* error = NULL;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  JSCValue* buffer = NULL;
  if (reply && !pending->memfd) {
    GVariant* body = webkit_user_message_get_parameters(reply);
    if (body) {
      gsize size = 0;
      const void* bytes = g_variant_get_fixed_array(body, &size, 1);
      guint8* data = NULL;
      buffer = new_buffer(context, size, &data);
      if (size) memcpy(data, bytes, size);
    }
  } else if (reply) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    GVariant* body = webkit_user_message_get_parameters(reply);
    int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, NULL) : -1;
    gsize size = body ? (gsize)g_variant_get_uint64(body) : 0;
    if (fd >= 0) {
      guint8* data = NULL;
      buffer = new_buffer(context, size, &data);
      if (size && pread(fd, data, size, 0) != (ssize_t)size) g_clear_object(&buffer);
      close(fd);
    }
  }
  if (!buffer) buffer = jsc_value_new_string(context, error ? error->message : "no answer");
  call_done(pending->done, buffer);
  g_object_unref(buffer);
  if (reply) g_object_unref(reply);
  if (error) g_error_free(error);
  g_object_unref(pending->done);
  g_free(pending);
}

static void on_write_reply(GObject* source, GAsyncResult* result, gpointer data) {
  JSCValue* done = data;
  JSCContext* context = jsc_value_get_context(done);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, NULL);
  GVariant* body = reply ? webkit_user_message_get_parameters(reply) : NULL;
  JSCValue* size = jsc_value_new_number(context, body ? (double)g_variant_get_uint64(body) : -1);
  call_done(done, size);
  g_object_unref(size);
  if (reply) g_object_unref(reply);
  g_object_unref(done);
}

static void read_bytes(const char* kind, double size, JSCValue* done, WebKitWebPage* page) {
  PendingRead* pending = g_new0(PendingRead, 1);
  pending->done = g_object_ref(done);
  pending->memfd = g_strcmp0(kind, "memfd") == 0;
  WebKitUserMessage* message =
      webkit_user_message_new(pending->memfd ? "read-memfd" : "read-variant", g_variant_new_uint64((guint64)size));
  webkit_web_page_send_message_to_view(page, message, NULL, on_read_reply, pending);
}

static void write_bytes(const char* kind, JSCValue* buffer, JSCValue* done, WebKitWebPage* page) {
  gsize size = 0;
  gpointer data = jsc_value_is_array_buffer(buffer) ? jsc_value_array_buffer_get_data(buffer, &size) : NULL;
  WebKitUserMessage* message;
  if (g_strcmp0(kind, "memfd") == 0) {
    int fd = memfd_create("page-bytes", MFD_CLOEXEC);
    if (fd < 0 || (size && write(fd, data, size) != (ssize_t)size)) {
      if (fd >= 0) close(fd);
      JSCValue* failed = jsc_value_new_number(jsc_value_get_context(done), -1);
      call_done(done, failed);
      g_object_unref(failed);
      return;
    }
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
    message = webkit_user_message_new_with_fd_list("write-memfd", g_variant_new_uint64(size), fds);
    g_object_unref(fds);
  } else {
    GVariant* body = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, size, 1);
    message = webkit_user_message_new("write-variant", body);
  }
  webkit_web_page_send_message_to_view(page, message, NULL, on_write_reply, g_object_ref(done));
}

static void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
  (void)data;
  const char* uri = webkit_frame_get_uri(frame);
  if (!webkit_frame_is_main_frame(frame) || !uri || !g_str_has_prefix(uri, asset_prefix)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* api = jsc_value_new_object(context, NULL, NULL);
  JSCValue* read = jsc_value_new_function(context, "read", G_CALLBACK(read_bytes), page, NULL, G_TYPE_NONE, 3,
                                          G_TYPE_STRING, G_TYPE_DOUBLE, JSC_TYPE_VALUE);
  JSCValue* write = jsc_value_new_function(context, "write", G_CALLBACK(write_bytes), page, NULL, G_TYPE_NONE, 3,
                                           G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_value_object_set_property(api, "read", read);
  jsc_value_object_set_property(api, "write", write);
  jsc_context_set_value(context, "__benchExtension", api);
  g_object_unref(read);
  g_object_unref(write);
  g_object_unref(api);
  g_object_unref(context);
}

G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                    const GVariant* user_data) {
  (void)extension;
  const char* origin = NULL;
  g_variant_get_child((GVariant*)user_data, 0, "&s", &origin);
  asset_prefix = g_strconcat(origin, "/", NULL);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   NULL);
}
