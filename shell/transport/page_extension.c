// The bridge's second wire, loaded by WebKit into every web process of the
// shell's context: it gives the main frame of a page on the asset origin, and
// nothing else, one global object
//
//   window.<page transport>.call(command, contentType, headers, body)
//       -> Promise<{kind: "json"|"error", text} | {kind: "raw", bytes: ArrayBuffer}>
//
// whose calls travel as user messages between the page's web process and its
// view in the host (WebKit's own socket: no other process can speak on it).
// `body` is the JSON text or the raw bytes (an ArrayBuffer or a view on one);
// `headers` an object of extra request headers. Bodies and answers from
// kBytesInline up travel in a memfd, smaller ones inside the message. A call
// the host refuses (not one of its views, page not on the asset origin)
// rejects, as a refused fetch on the scheme does. Each page it serves is
// announced to its view when the web process makes it: the host then reads
// that view's call bodies from this wire alone (WebKit cannot hand the host a
// Blob or File body sent on the scheme).
//
// The host's side, and the message forms, are in bridge_transport.cpp
// (extension_wire.h): the initialization user data is "(ss)", the asset
// origin and the global's name.
#define _GNU_SOURCE
#include <gio/gunixfdlist.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include "transport/extension_wire.h"

static char* asset_prefix;  // "<asset origin>/"
static char* global_name;

typedef struct {
  JSCValue* resolve;
  JSCValue* reject;
} Pending;

static void take_executor(JSCValue* resolve, JSCValue* reject, gpointer data) {
  Pending* pending = data;
  pending->resolve = g_object_ref(resolve);
  pending->reject = g_object_ref(reject);
}

static void settle(JSCValue* function, JSCValue* argument) {
  JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
  if (result) g_object_unref(result);
}

static void reject_with(Pending* pending, const char* why) {
  JSCContext* context = jsc_value_get_context(pending->reject);
  JSCValue* type_error = jsc_context_get_value(context, "TypeError");
  JSCValue* error = jsc_value_is_constructor(type_error)
                        ? jsc_value_constructor_call(type_error, G_TYPE_STRING, why, G_TYPE_NONE)
                        : jsc_value_new_string(context, why);
  settle(pending->reject, error);
  g_object_unref(error);
  g_object_unref(type_error);
}

static void pending_free(Pending* pending) {
  g_object_unref(pending->resolve);
  g_object_unref(pending->reject);
  g_free(pending);
}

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

// The answer's body: inside the reply, or in its memfd. NULL when unreadable.
static GBytes* answer_body(WebKitUserMessage* reply, GVariant* inline_body, guint64 fd_size) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  if (!fds || g_unix_fd_list_get_length(fds) == 0) {
    gsize size = 0;
    const void* bytes = g_variant_get_fixed_array(inline_body, &size, 1);
    return g_bytes_new(bytes, size);
  }
  int fd = g_unix_fd_list_get(fds, 0, NULL);
  if (fd < 0) return NULL;
  struct stat st;
  guint8* data = NULL;
  if (fstat(fd, &st) != 0 || (guint64)st.st_size < fd_size || fd_size > G_MAXSIZE) {
    close(fd);
    return NULL;
  }
  data = g_try_malloc(fd_size ? (gsize)fd_size : 1);
  if (!data) {
    close(fd);
    return NULL;
  }
  gsize got = 0;
  while (got < fd_size) {
    ssize_t n = pread(fd, data + got, (gsize)fd_size - got, (off_t)got);
    if (n <= 0) break;
    got += (gsize)n;
  }
  close(fd);
  if (got != fd_size) {
    g_free(data);
    return NULL;
  }
  return g_bytes_new_take(data, (gsize)fd_size);
}

static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  Pending* pending = data;
  GError* error = NULL;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    reject_with(pending, error ? error->message : "the host did not answer");
    if (error) g_error_free(error);
    pending_free(pending);
    return;
  }
  const char* name = webkit_user_message_get_name(reply);
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  if (g_strcmp0(name, BRIDGE_REFUSED_MESSAGE) == 0 && parameters &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE(BRIDGE_REFUSED_FORM))) {
    const char* why = NULL;
    g_variant_get(parameters, "(&s)", &why);
    reject_with(pending, why);
  } else if (g_strcmp0(name, BRIDGE_ANSWER_MESSAGE) == 0 && parameters &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE(BRIDGE_ANSWER_FORM))) {
    const char* kind = NULL;
    GVariant* inline_body = NULL;
    guint64 fd_size = 0;
    g_variant_get(parameters, "(&s@ayt)", &kind, &inline_body, &fd_size);
    GBytes* body = answer_body(reply, inline_body, fd_size);
    g_variant_unref(inline_body);
    if (!body) {
      reject_with(pending, "the host's answer could not be read");
    } else {
      JSCContext* context = jsc_value_get_context(pending->resolve);
      JSCValue* answer = jsc_value_new_object(context, NULL, NULL);
      JSCValue* kind_value = jsc_value_new_string(context, kind);
      jsc_value_object_set_property(answer, "kind", kind_value);
      g_object_unref(kind_value);
      gsize size = 0;
      const guint8* bytes = g_bytes_get_data(body, &size);
      JSCValue* content;
      const char* key;
      if (strcmp(kind, "raw") == 0) {
        guint8* into = NULL;
        content = new_buffer(context, size, &into);
        if (size) memcpy(into, bytes, size);
        key = "bytes";
      } else {
        content = jsc_value_new_string_from_bytes(context, body);
        key = "text";
      }
      jsc_value_object_set_property(answer, key, content);
      g_object_unref(content);
      settle(pending->resolve, answer);
      g_object_unref(answer);
      g_bytes_unref(body);
    }
  } else {
    reject_with(pending, "the host answered in an unknown form");
  }
  g_object_unref(reply);
  pending_free(pending);
}

// The call's body as bytes: a string is sent as its UTF-8 text.
static gboolean body_bytes(JSCValue* body, const guint8** data, gsize* size, char** owned) {
  *owned = NULL;
  *data = NULL;
  *size = 0;
  if (jsc_value_is_undefined(body) || jsc_value_is_null(body)) return TRUE;
  if (jsc_value_is_string(body)) {
    *owned = jsc_value_to_string(body);
    *data = (const guint8*)*owned;
    *size = strlen(*owned);
    return TRUE;
  }
  if (jsc_value_is_typed_array(body)) {
    gsize length = 0;
    *data = jsc_value_typed_array_get_data(body, &length);
    *size = jsc_value_typed_array_get_size(body);
    return TRUE;
  }
  if (jsc_value_is_array_buffer(body)) {
    *data = jsc_value_array_buffer_get_data(body, size);
    return TRUE;
  }
  return FALSE;
}

// A string's text, or NULL when it holds a NUL: the message carries C strings,
// which would end there and name another command or type than the page's.
static char* text_without_nul(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const char* data = bytes ? g_bytes_get_data(bytes, &size) : NULL;
  char* text = NULL;
  if (bytes && (size == 0 || !memchr(data, '\0', size))) text = g_strndup(data ? data : "", size);
  if (bytes) g_bytes_unref(bytes);
  return text;
}

static WebKitUserMessage* call_message(JSCValue* command, JSCValue* content_type, JSCValue* headers, JSCValue* body,
                                       const char** why) {
  const guint8* data = NULL;
  gsize size = 0;
  char* owned = NULL;
  if (!jsc_value_is_string(command) || !jsc_value_is_string(content_type)) {
    *why = "the command and its content type must be strings";
    return NULL;
  }
  if (!body_bytes(body, &data, &size, &owned)) {
    *why = "the body must be a string or bytes";
    return NULL;
  }
  char* command_text = text_without_nul(command);
  char* type_text = text_without_nul(content_type);
  if (!command_text || !type_text) {
    g_free(owned);
    g_free(command_text);
    g_free(type_text);
    *why = "the command and its content type must not contain NUL";
    return NULL;
  }
  char* headers_json = jsc_value_is_object(headers) ? jsc_value_to_json(headers, 0) : g_strdup("{}");
  WebKitUserMessage* message = NULL;
  if (size >= BRIDGE_BYTES_INLINE) {
    int fd = memfd_create("bridge-call", MFD_CLOEXEC);
    gsize put = 0;
    while (fd >= 0 && put < size) {
      ssize_t n = write(fd, data + put, size - put);
      if (n <= 0) break;
      put += (gsize)n;
    }
    if (fd >= 0 && put == size) {
      GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
      GVariant* parameters = g_variant_new("(sss@ayt)", command_text, type_text, headers_json ? headers_json : "{}",
                                           g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, NULL, 0, 1), (guint64)size);
      message = webkit_user_message_new_with_fd_list(BRIDGE_CALL_MESSAGE, parameters, fds);
      g_object_unref(fds);
    } else {
      if (fd >= 0) close(fd);
      *why = "the call's body could not be handed to the host";
    }
  } else {
    GVariant* parameters = g_variant_new("(sss@ayt)", command_text, type_text, headers_json ? headers_json : "{}",
                                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, size, 1), (guint64)0);
    message = webkit_user_message_new(BRIDGE_CALL_MESSAGE, parameters);
  }
  g_free(owned);
  g_free(headers_json);
  g_free(command_text);
  g_free(type_text);
  return message;
}

static JSCValue* bridge_call(JSCValue* command, JSCValue* content_type, JSCValue* headers, JSCValue* body,
                             gpointer data) {
  WebKitWebPage* page = data;
  Pending* pending = g_new0(Pending, 1);
  JSCValue* promise = jsc_value_new_promise(jsc_value_get_context(command), take_executor, pending);
  const char* why = NULL;
  WebKitUserMessage* message = call_message(command, content_type, headers, body, &why);
  if (!message) {
    reject_with(pending, why);
    pending_free(pending);
    return promise;
  }
  webkit_web_page_send_message_to_view(page, message, NULL, on_reply, pending);
  return promise;
}

static void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
  (void)data;
  const char* uri = webkit_frame_get_uri(frame);
  if (!webkit_frame_is_main_frame(frame) || !uri || !g_str_has_prefix(uri, asset_prefix)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* api = jsc_value_new_object(context, NULL, NULL);
  JSCValue* call = jsc_value_new_function(context, "call", G_CALLBACK(bridge_call), page, NULL, JSC_TYPE_VALUE, 4,
                                          JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  // Neither writable nor configurable: page script cannot swap the function
  // under the client's feet.
  jsc_value_object_define_property_data(api, "call", JSC_VALUE_PROPERTY_ENUMERABLE, call);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, global_name, JSC_VALUE_PROPERTY_ENUMERABLE, api);
  g_object_unref(global);
  g_object_unref(call);
  g_object_unref(api);
  g_object_unref(context);
}

// Tells the view that this wire serves its pages from now on.
static void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer data) {
  (void)extension;
  (void)data;
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(BRIDGE_READY_MESSAGE, NULL), NULL, NULL, NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                    const GVariant* user_data) {
  GVariant* data = (GVariant*)user_data;
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE(BRIDGE_EXTENSION_DATA_FORM))) return;
  const char* origin = NULL;
  const char* name = NULL;
  g_variant_get(data, "(&s&s)", &origin, &name);
  if (!*origin || !*name) return;
  asset_prefix = g_strconcat(origin, "/", NULL);
  global_name = g_strdup(name);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   NULL);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}
