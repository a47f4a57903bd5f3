#pragma once
// The JSON of everything that crosses the bridge: ordered, so records go out
// with their keys in field order (the page and its tests read them so), not
// sorted by name.
#include <nlohmann/json.hpp>

namespace vemora {

using Json = nlohmann::ordered_json;

}  // namespace vemora
