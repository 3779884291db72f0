#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace plexo::host::detail {

// The frames recorded when the exception was thrown on this thread, most
// recent first; none when it wasn't thrown by a C++ throw expression here or
// its record has been pushed out by later throws.
std::optional<std::vector<std::string>> ThrowStack(const std::exception_ptr& error);

}  // namespace plexo::host::detail
