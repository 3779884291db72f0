#pragma once

#include <string>
#include <string_view>

namespace plexo::host {

// MD5 of the bytes, as 32 lowercase hexadecimal characters.
std::string HexMd5(std::string_view bytes);

}  // namespace plexo::host
