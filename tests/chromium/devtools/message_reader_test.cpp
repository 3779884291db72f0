/*
 * Checks how MessageReader cuts a byte stream back into the JSON messages that EncodeMessage
 * wrote. The tests join encoded messages into one stream, hand it to Append in pieces of various
 * sizes, and take messages out with Next until it gives nullopt. Intact input must yield the same
 * messages wherever it is cut, and bad input must surface as ProtocolError. The closing test sends
 * randomly edited bytes through both DecodeMessage and the reader.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cbor_bytes.h"
#include "platform/chromium/devtools/cbor.h"

namespace plexo::chromium::devtools {
namespace {

using nlohmann::json;
using test::Bytes;
using test::Envelope;

// Between them the samples hold nested maps, non-ASCII text, a binary body, a negative integer and
// a fraction, so the round trips below touch each of these kinds of value.
std::vector<json> SampleMessages() {
  return {
      {{"id", 1}, {"method", "Target.getTargets"}},
      {{"method", "Fetch.requestPaused"},
       {"params",
        {{"requestId", "interception-1"},
         {"request", {{"url", "https://h\u00e9st/"}, {"headers", {{"A", "b"}}}}}}},
       {"sessionId", "S"}},
      {{"id", 7},
       {"result", {{"body", json::binary_t(std::vector<std::uint8_t>{0, 1, 2, 0xff})}, {"n", -3.25}}}},
      {{"id", 8}, {"error", {{"code", -32602}, {"message", "Invalid parameters"}}}},
  };
}

std::string Stream(const std::vector<json>& messages) {
  std::string stream;
  for (const json& message : messages) stream += EncodeMessage(message);
  return stream;
}

// A nullopt from Next means only that no whole message is buffered yet, so a reader may be fed and
// drained again. A ProtocolError passes straight through, and the messages gathered in that call
// are lost with it.
std::vector<json> Drain(MessageReader& reader) {
  std::vector<json> out;
  while (std::optional<json> message = reader.Next()) out.push_back(std::move(*message));
  return out;
}

TEST(MessageReader, YieldsEachMessageOnlyOnceItIsWhole) {
  const std::vector<json> messages = SampleMessages();
  const std::string stream = Stream(messages);
  MessageReader reader;
  std::vector<json> received;
  for (char byte : stream) {
    reader.Append(&byte, 1);
    std::vector<json> got = Drain(reader);
    received.insert(received.end(), got.begin(), got.end());
  }
  EXPECT_EQ(received, messages);
  EXPECT_EQ(reader.BufferedBytes(), 0U);
}

TEST(MessageReader, AnySplitPointGivesTheSameMessages) {
  const std::vector<json> messages = SampleMessages();
  const std::string stream = Stream(messages);
  // The <= takes in both ends: split 0 appends an empty first piece and split == size an empty
  // second one, so an Append of zero bytes must change nothing.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    MessageReader reader;
    reader.Append(stream.data(), split);
    std::vector<json> received = Drain(reader);
    reader.Append(stream.data() + split, stream.size() - split);
    std::vector<json> rest = Drain(reader);
    received.insert(received.end(), rest.begin(), rest.end());
    ASSERT_EQ(received, messages) << "split at " << split;
  }
}

TEST(MessageReader, SkipsAMalformedMessageAndGoesOn) {
  const std::string broken = Envelope(Bytes({0xbf, 0x61, 'a', 0x01}));  // framed, but the map never ends
  const std::string stream = EncodeMessage({{"id", 1}}) + broken + EncodeMessage({{"id", 2}});
  MessageReader reader;
  reader.Append(stream.data(), stream.size());
  EXPECT_EQ(reader.Next(), json({{"id", 1}}));
  // The frame around the broken map is sound, so the reader knows where it ends: the throw uses
  // that message up, and the next call starts at the one behind it.
  EXPECT_THROW(reader.Next(), ProtocolError);
  EXPECT_EQ(reader.Next(), json({{"id", 2}}));
  EXPECT_EQ(reader.Next(), std::nullopt);
}

TEST(MessageReader, BogusHeaderFailsAtOnceAndForGood) {
  MessageReader reader;
  reader.Append("{", 1);  // a JSON-framing Chromium would start like this
  EXPECT_THROW(reader.Next(), ProtocolError);
  // Without a valid header there is no length to skip by, so the second call must throw again
  // rather than return nullopt as if more bytes would help.
  EXPECT_THROW(reader.Next(), ProtocolError);
}

TEST(MessageReader, WaitsForAnAnnouncedLengthWithoutAllocatingIt) {
  const std::string header = Bytes({0xd8, 0x18, 0x5a, 0xff, 0xff, 0xff, 0xff});
  MessageReader reader;
  reader.Append(header.data(), header.size());
  EXPECT_EQ(reader.Next(), std::nullopt);
  // The header's length field reads 0xffffffff, nearly 4 GiB, yet just the seven bytes received
  // may count as buffered.
  EXPECT_EQ(reader.BufferedBytes(), header.size());
}

TEST(MessageReader, LargeMessageInPipeSizedPieces) {
  const json message = {{"id", 3},
                        {"result", {{"body", json::binary_t(std::vector<std::uint8_t>(48 << 20, 0x5a))}}}};
  const std::string stream = EncodeMessage(message) + EncodeMessage({{"id", 4}});
  MessageReader reader;
  // 64 << 10 is 65536 bytes, so the body of 48 MiB alone takes 768 pieces, with a drain after each
  // one.
  constexpr std::size_t kPiece = 64 << 10;
  std::vector<json> received;
  for (std::size_t at = 0; at < stream.size(); at += kPiece) {
    reader.Append(stream.data() + at, std::min(kPiece, stream.size() - at));
    std::vector<json> got = Drain(reader);
    received.insert(received.end(), got.begin(), got.end());
  }
  ASSERT_EQ(received.size(), 2U);
  EXPECT_EQ(received[0], message);
  EXPECT_EQ(received[1], json({{"id", 4}}));
}

// Corrupted input may only ever fail as ProtocolError: no crash, no other
// exception, no runaway allocation. Deterministic seeds keep failures
// reproducible.
std::string Mutate(std::string bytes, std::mt19937& random) {
  std::uniform_int_distribution<int> kind(0, 4);
  std::uniform_int_distribution<int> byteValue(0, 255);
  const int edits = 1 + static_cast<int>(random() % 4);
  // Truncating at 0 or erasing can leave nothing, and random() % bytes.size() would then divide by
  // zero, so the edits stop early on an empty string.
  for (int i = 0; i < edits && !bytes.empty(); ++i) {
    const std::size_t at = random() % bytes.size();
    switch (kind(random)) {
      case 0:
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
        break;
      case 1:
        bytes[at] = static_cast<char>(byteValue(random));
        break;
      case 2:
        bytes.resize(at);
        break;
      case 3:
        bytes.insert(at, 1, static_cast<char>(byteValue(random)));
        break;
      default:
        // Asks for 1 to 8 bytes; erase stops at the end of the string when fewer are left.
        bytes.erase(at, 1 + random() % 8);
        break;
    }
  }
  return bytes;
}

TEST(MessageReader, MutatedInputOnlyEverFailsAsProtocolError) {
  const std::string stream = Stream(SampleMessages());
  std::vector<std::string> singles;
  for (const json& message : SampleMessages()) singles.push_back(EncodeMessage(message));
  for (std::uint32_t seed = 0; seed < 20000; ++seed) {
    // A generator of its own for each seed lets one failing seed be replayed without running those
    // before it.
    std::mt19937 random(seed);
    const std::string& original = singles[seed % singles.size()];
    const std::string single = Mutate(original, random);
    try {
      DecodeMessage(single);
    } catch (const ProtocolError&) {
    }
    const std::string mutated = Mutate(stream, random);
    MessageReader reader;
    for (std::size_t at = 0; at < mutated.size();) {
      const std::size_t piece = std::min<std::size_t>(1 + random() % 32, mutated.size() - at);
      reader.Append(mutated.data() + at, piece);
      at += piece;
      // The catch sits inside the loop so that feeding goes on after an error: a reader that has
      // already failed must also take further Append and Next calls without any other exception.
      try {
        Drain(reader);
      } catch (const ProtocolError&) {
      }
    }
  }
}

}  // namespace
}  // namespace plexo::chromium::devtools
