// A server's answer read by the response parser in pieces of any size: the
// same bytes give the same head, body and outcome whether they come in one
// piece, in the pieces the input picks, or with the body taken past the
// parser as the connection takes it from the socket; and a body never runs
// past the length its head announced.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "platform/chromium/net/response_parser.h"

namespace {

namespace net = plexo::chromium::net;

struct Outcome {
  bool headSeen = false;
  int status = 0;
  plexo::engine::HeaderMultimap headers;
  net::BodyFraming framing = net::BodyFraming::kNone;
  std::uint64_t length = 0;
  bool keepAlive = false;
  std::string body;
  bool done = false;
  int error = 0;
  std::size_t consumed = 0;
  bool operator==(const Outcome&) const = default;
};

class Recorder final : public net::ResponseSink {
 public:
  explicit Recorder(Outcome& out) : out_(out) {}
  void OnHead(net::ResponseHead head) override {
    if (out_.headSeen) std::abort();
    out_.headSeen = true;
    out_.status = head.status;
    out_.headers = head.headers;
    out_.framing = head.framing;
    out_.length = head.contentLength;
    out_.keepAlive = head.keepAlive;
  }
  void OnBody(std::string_view piece) override {
    if (piece.empty() || !out_.headSeen) std::abort();
    out_.body.append(piece);
    if (out_.framing == net::BodyFraming::kLength && out_.body.size() > out_.length) std::abort();
  }

 private:
  Outcome& out_;
};

Outcome Run(std::string_view bytes, bool headRequest, bool close, const net::ParserLimits& limits,
            const std::vector<std::size_t>& sizes, bool direct) {
  net::ResponseParser parser(headRequest, limits);
  Outcome out;
  Recorder sink(out);
  std::size_t next = 0;
  while (!bytes.empty() && !parser.done() && !parser.failed()) {
    std::size_t size = sizes.empty() ? bytes.size() : std::max<std::size_t>(1, sizes[next++ % sizes.size()]);
    size = std::min(size, bytes.size());
    const std::uint64_t straight = direct ? parser.DirectBodyBytes() : 0;
    if (straight > 0) {
      size = static_cast<std::size_t>(std::min<std::uint64_t>(straight, size));
      if (out.framing == net::BodyFraming::kNone || !out.headSeen) std::abort();
      out.body.append(bytes.substr(0, size));
      parser.SkipBody(size);
      if (out.framing == net::BodyFraming::kLength && out.body.size() > out.length) std::abort();
    } else {
      size = parser.Feed(bytes.substr(0, size), sink);
    }
    out.consumed += size;
    bytes.remove_prefix(size);
  }
  if (close) parser.Close();
  out.done = parser.done();
  out.error = parser.error();
  if (out.done && out.error != 0) std::abort();
  if (!out.done) out.consumed = 0;
  if (out.done && out.framing == net::BodyFraming::kLength && out.body.size() != out.length) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool headRequest = input.ConsumeBool();
  const bool close = input.ConsumeBool();
  // Small bounds reach every limit with short inputs.
  const net::ParserLimits limits =
      input.ConsumeBool() ? net::ParserLimits{} : net::ParserLimits{256, 64, 4, 16, 64};
  std::vector<std::size_t> sizes(input.ConsumeIntegralInRange<std::size_t>(1, 8));
  for (std::size_t& piece : sizes) piece = input.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  const Outcome whole = Run(bytes, headRequest, close, limits, {}, false);
  if (Run(bytes, headRequest, close, limits, sizes, false) != whole) std::abort();
  if (Run(bytes, headRequest, close, limits, sizes, true) != whole) std::abort();
  if (Run(bytes, headRequest, close, limits, {1}, false) != whole) std::abort();
  if (whole.done && whole.consumed > bytes.size()) std::abort();
  return 0;
}
