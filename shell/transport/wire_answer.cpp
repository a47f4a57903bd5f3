#include "transport/wire_answer.h"

#include <memory>
#include <utility>

#include <libsoup/soup.h>

#include "base/glib_handles.h"
#include "base/main_thread.h"

namespace shell {
namespace {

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
    if (request_) send(Response::failure("the command ended without an answer"));
  }

  void send(Response answer) {
    glib::Ref<WebKitURISchemeRequest> request = std::exchange(request_, {});
    if (!request) return;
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

}  // namespace

Responder make_responder(WebKitURISchemeRequest* request, std::string allow_origin, std::string answer_header) {
  auto pending = std::make_shared<Pending>(request, std::move(allow_origin), std::move(answer_header));
  return Responder([pending](Response answer) { pending->send(std::move(answer)); });
}

}  // namespace shell
