#pragma once
// Writing one answer to a pending scheme request.
#include <string>

#include <webkit2/webkit2.h>

#include "shell/bridge.h"

namespace shell {

// A Responder that finishes `request` (taking a reference) on the main thread,
// from whichever thread answers, saying in `answer_header` how to read the
// body. A responder dropped unanswered finishes the request with an error
// text, so the page's promise always settles.
Responder make_responder(WebKitURISchemeRequest* request, std::string allow_origin, std::string answer_header);

}  // namespace shell
