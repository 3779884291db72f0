#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace plexo::chromium {

// The parameters of Input.dispatchKeyEvent for an X11 key press or release
// (`keysym`, modifier bits in `state`) of one of the browser shortcuts the
// shell takes from Chromium: the page gets the key as it would in plain
// Chromium (key, code, key code, modifiers), while the browser, which never
// acts on keys sent this way, does nothing with it. The modifier keys too,
// let go while such a key is down. Null for other keys.
[[nodiscard]] nlohmann::json PageKeyEvent(std::uint32_t keysym, std::uint16_t state, bool press);

}  // namespace plexo::chromium
