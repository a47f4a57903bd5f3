// The asset path lookup: any path the scheme hands over answers a packed file
// (or the page for a missing one) or a refusal, from the packed table only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "context/app_context.h"
#include "context/asset_server.h"

namespace vemora {
const PackedAssets& fuzz_packed_assets();
}

using namespace vemora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const AssetServer server(fuzz_packed_assets(), content_security_policy());
  // The first line is the origin the request came from, the rest the path.
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string origin = asset_origin();
  if (auto newline = input.find('\n'); newline != std::string::npos) {
    origin = input.substr(0, newline);
    input.erase(0, newline + 1);
  }
  auto answer = server.serve(input, origin);
  if (answer.status == 200) {
    if (!answer.body || answer.content_type.empty()) std::abort();
  } else if (answer.body && !answer.body->empty() && answer.status != 404) {
    std::abort();
  }
  return 0;
}
