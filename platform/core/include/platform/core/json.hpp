#pragma once
#include <nlohmann/json.hpp>

namespace platform {
// Insertion-ordered objects: replies such as {"base_url":..., "api_key":...}
// must keep their members in the order the host writes them.
using Json = nlohmann::ordered_json;
}  // namespace platform
