#pragma once
// Writing one answer to a pending scheme request.
#include <cstdint>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/bridge.h"
#include "shell/result.h"

namespace shell {

// A Responder that finishes `request` (taking a reference) on the main thread,
// from whichever thread answers, saying in `answer_header` how to read the
// body. A responder dropped unanswered finishes the request with an error
// text, so the page's promise always settles.
Responder make_responder(WebKitURISchemeRequest* request, std::string allow_origin, std::string answer_header);

// The same for a call that came from the page extension: replies to
// `message` (taking a reference) with the answer form of extension_wire.h,
// bodies from BRIDGE_BYTES_INLINE up in a memfd. Dropped unanswered, it
// replies the same error text as the scheme's responder.
Responder make_message_responder(WebKitUserMessage* message);

// The first `size` bytes of the memfd `fd` (not closed here); an error when
// it holds fewer.
Result<std::vector<std::uint8_t>> read_memfd(int fd, std::uint64_t size);

}  // namespace shell
