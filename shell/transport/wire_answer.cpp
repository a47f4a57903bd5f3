/*
 * Delivers one Response to whatever is waiting for it. A custom-scheme request gets a 200 response
 * with the body and a header naming its kind, and a message from the page extension gets a (kind,
 * bytes, size) reply. Each Responder holds a shared Pending or PendingMessage that gives up its
 * target on the first send, so later answers are ignored and a drop without any answer sends an
 * error text. The reply is posted to the main thread, whichever thread answers. read_memfd reads a
 * body of announced size from a descriptor.
 */
#include "transport/wire_answer.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <gio/gunixfdlist.h>
#include <libsoup/soup.h>

#include "base/glib_handles.h"
#include "base/main_thread.h"
#include "transport/extension_wire.h"

namespace shell {
namespace {

// The string moves to the heap so the GBytes uses its buffer without a copy; the free function
// deletes it when the last GBytes reference drops.
glib::Bytes bytes_of(std::string text) {
  auto* heap = new std::string(std::move(text));
  return glib::Bytes(g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap));
}

glib::Bytes bytes_of(std::vector<std::uint8_t> data) {
  auto* heap = new std::vector<std::uint8_t>(std::move(data));
  return glib::Bytes(g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, heap));
}

// Picks the body, the kind word and the content type from the answer, then finishes with status
// 200 in every case. An error therefore reaches the page as an ordinary response whose answer
// header says error, not as a failed load. Naming that header under Access-Control-Expose-Headers
// lets page script read it across origins.
void finish(WebKitURISchemeRequest* request, Response answer, const std::string& allow_origin,
            const std::string& answer_header) {
  glib::Bytes body;
  const char* kind = "json";
  const char* type = "application/json";
  switch (answer.kind) {
    case Response::Kind::Json: body = bytes_of(std::move(answer.json_text)); break;
    case Response::Kind::Raw:
      body = bytes_of(std::move(answer.bytes));
      kind = "raw";
      type = "application/octet-stream";
      break;
    case Response::Kind::Error:
      body = bytes_of(std::move(answer.error));
      kind = "error";
      type = "text/plain; charset=utf-8";
      break;
  }
  // The byte count goes to WebKit as the response length, e.g. 7 for the JSON text {"a":1}.
  gsize size = g_bytes_get_size(body.get());
  auto stream = glib::Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body.get()));
  auto owned_response = glib::Ref<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  WebKitURISchemeResponse* response = owned_response.get();
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", answer_header.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, answer_header.c_str(), kind);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// Owns one reference to the request until it is finished on the main thread.
class Pending {
 public:
  Pending(WebKitURISchemeRequest* request, std::string allow_origin, std::string answer_header)
      : request_(glib::Ref<WebKitURISchemeRequest>::share(request)),
        allow_origin_(std::move(allow_origin)),
        answer_header_(std::move(answer_header)) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  ~Pending() {
    // Reached when the last Responder copy is dropped without send having run, so the page's
    // request still gets an answer.
    if (request_) send(Response::failure("the command ended without an answer"));
  }

  void send(Response answer) {
    // Emptying request_ first makes every later send, including the one from the destructor,
    // return at once.
    glib::Ref<WebKitURISchemeRequest> request = std::exchange(request_, {});
    if (!request) return;
    // The closure captures the reference and copies of the origin and header, so it needs nothing
    // from this Pending, which may already be destroyed when the closure runs.
    auto shared = std::make_shared<Response>(std::move(answer));
    (void)post_to_main([request = std::move(request), shared, origin = allow_origin_, header = answer_header_] {
      finish(request.get(), std::move(*shared), origin, header);
    });
  }

 private:
  glib::Ref<WebKitURISchemeRequest> request_;
  std::string allow_origin_;
  std::string answer_header_;
};

const char* kind_of(const Response& answer) {
  switch (answer.kind) {
    case Response::Kind::Json: return "json";
    case Response::Kind::Raw: return "raw";
    case Response::Kind::Error: return "error";
  }
  return "error";
}

// A memfd holding `size` bytes from `data`, or -1.
int memfd_of(const void* data, std::size_t size) {
  int fd = memfd_create("bridge-answer", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const auto* from = static_cast<const std::uint8_t*>(data);
  std::size_t put = 0;
  // write may take fewer bytes than asked, so the loop goes on from put. EINTR retries; any other
  // error or a zero-byte write closes the descriptor and returns -1, which makes reply send the
  // body inline.
  while (put < size) {
    ssize_t n = write(fd, from + put, size - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    put += static_cast<std::size_t>(n);
  }
  return fd;
}

// A body of at least BRIDGE_BYTES_INLINE bytes is written to a memfd sent with the reply, with the
// byte array left empty and the third field holding the length. A smaller body, or one whose memfd
// failed, rides in the byte array with 0 there.
void reply(WebKitUserMessage* message, Response answer) {
  const char* kind = kind_of(answer);
  const void* data = nullptr;
  std::size_t size = 0;
  switch (answer.kind) {
    case Response::Kind::Json:
      data = answer.json_text.data();
      size = answer.json_text.size();
      break;
    case Response::Kind::Raw:
      data = answer.bytes.data();
      size = answer.bytes.size();
      break;
    case Response::Kind::Error:
      data = answer.error.data();
      size = answer.error.size();
      break;
  }
  // Without a memfd (none left to this process) the bytes still go, inside the message.
  int fd = size >= BRIDGE_BYTES_INLINE ? memfd_of(data, size) : -1;
  if (fd >= 0) {
    auto fds = glib::Ref<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(&fd, 1));  // takes the descriptor
    GVariant* parameters = g_variant_new("(s@ayt)", kind, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1),
                                         static_cast<guint64>(size));
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new_with_fd_list(BRIDGE_ANSWER_MESSAGE, parameters, fds.get()));
    return;
  }
  // g_variant_new_fixed_array copies the bytes, so the answer may be destroyed as soon as reply
  // returns.
  GVariant* parameters =
      g_variant_new("(s@ayt)", kind, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, size, 1), guint64{0});
  webkit_user_message_send_reply(message, webkit_user_message_new(BRIDGE_ANSWER_MESSAGE, parameters));
}

// Owns one reference to the message until it is answered on the main thread.
class PendingMessage {
 public:
  explicit PendingMessage(WebKitUserMessage* message) : message_(glib::Ref<WebKitUserMessage>::share(message)) {}
  PendingMessage(const PendingMessage&) = delete;
  PendingMessage& operator=(const PendingMessage&) = delete;

  ~PendingMessage() {
    if (message_) send(Response::failure("the command ended without an answer"));
  }

  void send(Response answer) {
    glib::Ref<WebKitUserMessage> message = std::exchange(message_, {});
    if (!message) return;
    auto shared = std::make_shared<Response>(std::move(answer));
    (void)post_to_main([message = std::move(message), shared] { reply(message.get(), std::move(*shared)); });
  }

 private:
  glib::Ref<WebKitUserMessage> message_;
};

}  // namespace

// All copies of the returned Responder share one PendingMessage, so only the first answer is
// replied and the fallback error goes out only when the last copy is destroyed unanswered.
Responder make_message_responder(WebKitUserMessage* message) {
  auto pending = std::make_shared<PendingMessage>(message);
  return Responder([pending](Response answer) { pending->send(std::move(answer)); });
}

// fstat rejects a descriptor shorter than size before anything is allocated. pread at explicit
// offsets neither depends on nor moves the file position. A file that shrinks after fstat ends on
// a zero read with the shortfall error, and size 0 returns an empty vector.
Result<std::vector<std::uint8_t>> read_memfd(int fd, std::uint64_t size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(std::string("the body descriptor: ") + std::strerror(errno));
  if (static_cast<std::uint64_t>(st.st_size) < size)
    return fail("the body descriptor holds fewer bytes than announced");
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("the body descriptor: ") + std::strerror(errno));
    if (n == 0) return fail("the body descriptor holds fewer bytes than announced");
    got += static_cast<std::size_t>(n);
  }
  return out;
}

Responder make_responder(WebKitURISchemeRequest* request, std::string allow_origin, std::string answer_header) {
  auto pending = std::make_shared<Pending>(request, std::move(allow_origin), std::move(answer_header));
  return Responder([pending](Response answer) { pending->send(std::move(answer)); });
}

}  // namespace shell
