#include "auth/digest.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "platform/host/md5.h"

namespace plexo::auth {
namespace {

// The joined text of the first digest holds the password: it is made in one
// block (no growth leaves a copy behind) and overwritten before it goes.
std::string HexMd5OfJoined(std::initializer_list<std::string_view> parts) {
  std::size_t size = parts.size();
  for (const std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  bool first = true;
  for (const std::string_view part : parts) {
    if (!first) text += ':';
    text += part;
    first = false;
  }
  std::string digest = host::HexMd5(text);
  ::explicit_bzero(text.data(), text.size());
  return digest;
}

}  // namespace

std::string DigestHa1(std::string_view username, std::string_view realm, std::string_view password) {
  return HexMd5OfJoined({username, realm, password});
}

std::string DigestHa2(std::string_view method, std::string_view uri) { return HexMd5OfJoined({method, uri}); }

std::string DigestResponse(const DigestInput& input) {
  const std::string ha1 = DigestHa1(input.username, input.realm, input.password);
  const std::string ha2 = DigestHa2(input.method, input.uri);
  return HexMd5OfJoined({ha1, input.nonce, input.nc, input.cnonce, input.qop, ha2});
}

std::string FormatNonceCount(int nc) {
  std::array<char, 16> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%08d", nc);
  return buffer.data();
}

}  // namespace plexo::auth
