#pragma once

#include <string>
#include <string_view>

namespace plexo::auth {

// The inputs of one RFC 2617 Digest response with qop (section 3.2.2.1).
struct DigestInput {
  std::string_view username;
  std::string_view realm;
  std::string_view password;
  std::string_view nonce;
  std::string_view nc;  // eight digits, as sent
  std::string_view cnonce;
  std::string_view qop;
  std::string_view method;
  std::string_view uri;
};

// MD5(username ":" realm ":" password), lowercase hex.
std::string DigestHa1(std::string_view username, std::string_view realm, std::string_view password);
// MD5(method ":" uri), lowercase hex.
std::string DigestHa2(std::string_view method, std::string_view uri);
// MD5(ha1 ":" nonce ":" nc ":" cnonce ":" qop ":" ha2), lowercase hex.
std::string DigestResponse(const DigestInput& input);

// The nonce count as the server expects it: decimal, zero-padded to eight
// characters; a longer number is kept whole.
std::string FormatNonceCount(int nc);

}  // namespace plexo::auth
