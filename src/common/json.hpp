#pragma once
// Replies keep their declared field order, so every record is an ordered_json.
#include <nlohmann/json.hpp>

namespace studio {
using Json = nlohmann::ordered_json;
}
