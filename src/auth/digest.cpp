#include "auth/digest.h"

#include <array>
#include <cstdio>

#include "platform/host/md5.h"

namespace plexo::auth {
namespace {

std::string HexMd5OfJoined(std::initializer_list<std::string_view> parts) {
  std::string text;
  bool first = true;
  for (const std::string_view part : parts) {
    if (!first) text += ':';
    text += part;
    first = false;
  }
  return host::HexMd5(text);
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
