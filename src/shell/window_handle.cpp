#include "shell/window_handle.h"

#include <limits>
#include <stdexcept>

namespace plexo::shell {

std::optional<std::intptr_t> UnwrapHandle(int majorVersion, const void* handle) {
  if (majorVersion != 2 && majorVersion != 3) return std::nullopt;
  if (handle == nullptr) return std::nullopt;
  return reinterpret_cast<std::intptr_t>(handle);
}

std::optional<std::intptr_t> WindowIdToInteger(WId id, int majorVersion) {
  if (id <= static_cast<WId>(std::numeric_limits<std::intptr_t>::max())) {
    return static_cast<std::intptr_t>(id);
  }
  // An id too wide for an integer can only be a handle object's address.
  return UnwrapHandle(majorVersion, reinterpret_cast<const void*>(id));  // NOLINT(performance-no-int-to-ptr)
}

std::intptr_t RequireHandle(std::optional<std::intptr_t> handle) {
  if (!handle) throw std::runtime_error("the widget has no native window handle");
  return *handle;
}

}  // namespace plexo::shell
