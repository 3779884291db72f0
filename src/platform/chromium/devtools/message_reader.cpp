#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/chromium/devtools/cbor.h"

namespace plexo::chromium::devtools {
namespace {

constexpr std::array<std::uint8_t, 3> kEnvelopeStart = {0xd8, 0x18, 0x5a};
// Above this, a fully consumed buffer gives its memory back instead of
// keeping the room a single huge message needed.
constexpr std::size_t kRetainedCapacity = std::size_t{4} << 20U;

}  // namespace

void MessageReader::Append(const char* data, std::size_t size) { buffer_.append(data, size); }

std::optional<nlohmann::json> MessageReader::Next() {
  const std::string_view pending = std::string_view(buffer_).substr(offset_);
  // Checked before the header is whole, so garbage is reported at once
  // rather than after waiting for bytes that may never come.
  for (std::size_t i = 0; i < kEnvelopeStart.size() && i < pending.size(); ++i) {
    if (static_cast<std::uint8_t>(pending[i]) != kEnvelopeStart.at(i)) {
      throw ProtocolError("malformed DevTools stream: bogus message header");
    }
  }
  if (pending.size() < kEnvelopeHeaderSize) return std::nullopt;
  std::uint64_t length = 0;
  for (std::size_t i = kEnvelopeStart.size(); i < kEnvelopeHeaderSize; ++i) {
    length = (length << 8U) | static_cast<std::uint8_t>(pending[i]);
  }
  if (pending.size() - kEnvelopeHeaderSize < length) return std::nullopt;

  const std::size_t total = kEnvelopeHeaderSize + static_cast<std::size_t>(length);
  const std::size_t start = offset_;
  offset_ += total;
  // The message is skipped whether or not it decodes; the buffer is only
  // compacted afterwards because `pending` points into it. Its bytes are
  // overwritten once read: a binding call carries the user's password, which
  // must not linger in a buffer that is kept.
  auto consumed = [&] {
    std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(start),
              buffer_.begin() + static_cast<std::ptrdiff_t>(offset_), '\0');
    Compact();
  };
  try {
    nlohmann::json message = DecodeMessage(pending.substr(0, total));
    consumed();
    return message;
  } catch (...) {
    consumed();
    throw;
  }
}

// Erasing the consumed front only once it is at least half the buffer keeps
// the cost linear in the bytes received, however the stream is split.
void MessageReader::Compact() {
  if (offset_ == buffer_.size()) {
    if (buffer_.capacity() > kRetainedCapacity) {
      std::string().swap(buffer_);
    } else {
      buffer_.clear();
    }
    offset_ = 0;
  } else if (offset_ >= buffer_.size() / 2) {
    // The move to the front leaves the old places of the bytes kept behind
    // the new end; they are overwritten too.
    const std::size_t size = buffer_.size();
    buffer_.erase(0, offset_);
    const std::size_t kept = buffer_.size();
    buffer_.resize(size, '\0');
    buffer_.resize(kept);
    offset_ = 0;
  }
}

}  // namespace plexo::chromium::devtools
