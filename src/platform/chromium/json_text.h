#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace plexo::chromium {

// The text under `key` of a DevTools message's object; empty when it is
// missing or no string (Chromium leaves out what does not apply).
inline std::string Text(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace plexo::chromium
