#pragma once

// Hand-written CBOR for the codec's tests.

#include <cstdint>
#include <initializer_list>
#include <string>

namespace plexo::chromium::devtools::test {

inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int byte : bytes) out.push_back(static_cast<char>(static_cast<std::uint8_t>(byte)));
  return out;
}

// Chromium's envelope: tag 24, then a byte string with a 4-byte length.
inline std::string Envelope(const std::string& content) {
  const auto size = static_cast<std::uint32_t>(content.size());
  return Bytes({0xd8, 0x18, 0x5a, static_cast<int>(size >> 24U), static_cast<int>((size >> 16U) & 0xffU),
                static_cast<int>((size >> 8U) & 0xffU), static_cast<int>(size & 0xffU)}) +
         content;
}

}  // namespace plexo::chromium::devtools::test
