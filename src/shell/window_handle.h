#pragma once

#include <cstdint>
#include <optional>

#include <QWidget>

namespace plexo::shell {

// The host's way of unwrapping an opaque window handle, chosen by its major
// version: hosts 2 and 3 answer the pointer the handle holds (none for a null
// pointer); any other host answers none.
[[nodiscard]] std::optional<std::intptr_t> UnwrapHandle(int majorVersion, const void* handle);

// The native window id as the integer the engine takes. An id that does not
// fit the engine's integer is treated as an opaque handle and unwrapped the
// host's way.
[[nodiscard]] std::optional<std::intptr_t> WindowIdToInteger(WId id, int majorVersion);

// The handle, or std::runtime_error when there is none: the engine can't be
// pointed at a window it can't name.
[[nodiscard]] std::intptr_t RequireHandle(std::optional<std::intptr_t> handle);

}  // namespace plexo::shell
