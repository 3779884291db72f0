/*
 * Checks the CBOR codec from both directions: json messages go through EncodeMessage and
 * DecodeMessage and must come back equal, while hand-written bytes pin down the exact wire form
 * that each half writes or reads. The byte layouts are needed because a round trip alone cannot
 * show a mistake that both halves share. Tables of named cases feed parameterized tests, one test
 * per row, so a new form usually needs a row and no new test body. Rows of accepted forms hold
 * only the content, which the test wraps in an envelope; rows of malformed input hold the whole
 * message, so that the header can be wrong too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "cbor_bytes.h"
#include "platform/chromium/devtools/cbor.h"

namespace plexo::chromium::devtools {
namespace {

using nlohmann::json;
using test::Bytes;
using test::Envelope;

// A plain byte vector would turn into a json array of numbers; the wrapper makes it a binary
// value.
json::binary_t Binary(std::vector<std::uint8_t> bytes) { return json::binary_t(std::move(bytes)); }

struct RoundTripCase {
  // Also becomes the suffix of the test's name, so it must be unique within its table and use only
  // letters, digits and underscores, or GoogleTest rejects the suite.
  const char* name;
  json message;
};

// Keeps test names readable: the name, not the bytes, is printed.
void PrintTo(const RoundTripCase& value, std::ostream* out) { *out << value.name; }

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Equality of json numbers is by value, not by stored type. That lets beyondInt32 pass although
// 2^40 is sent as a double and need not come back as an integer. The exact bytes are left to the
// Encode tests.
TEST_P(RoundTrip, DecodesToWhatWasEncoded) {
  const json& message = GetParam().message;
  EXPECT_EQ(DecodeMessage(EncodeMessage(message)), message);
}

std::vector<std::uint8_t> AllByteValues() {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(256);
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never reach 256.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  return bytes;
}

// Values sit on both sides of each change in CBOR's length encoding. Arguments up to 23 fit in the
// initial byte, 24 to 255 take one more byte, up to 65535 two and beyond that four. Negative n is
// stored as -1 - n, so -24 carries 23 and still fits, while -25 carries 24 and does not. For the
// same reason the strings are 300 and 70000 long: the first needs a two-byte length, the second a
// four-byte one.
INSTANTIATE_TEST_SUITE_P(
    Messages, RoundTrip,
    testing::Values(
        RoundTripCase{"command", {{"id", 1}, {"method", "Target.getTargets"}}},
        RoundTripCase{"empty", json::object()},
        RoundTripCase{"nestedMaps", {{"a", {{"b", {{"c", json::object()}, {"d", 2}}}}}}},
        RoundTripCase{
            "arrays",
            {{"list",
              json::array({1, json::array({2, json::array({3, json::array()})}), {{"k", "v"}}, "s"})}}},
        RoundTripCase{"text",
                      {{"ascii", "plain"},
                       {"accents", "h\u00e9llo"},
                       {"wide", "\u4e16\u754c \U0001F600"},
                       {"empty", ""},
                       {"long", std::string(300, 'x')},
                       {"longer", std::string(70000, 'y')}}},
        RoundTripCase{"smallIntegers",
                      {{"list", {0, 1, 23, 24, 255, 256, 65535, 65536, -1, -24, -25, -256, -257}}}},
        RoundTripCase{"int32Limits",
                      {{"max", std::numeric_limits<std::int32_t>::max()},
                       {"min", std::numeric_limits<std::int32_t>::min()}}},
        RoundTripCase{"beyondInt32",
                      {{"big", std::int64_t{1} << 40}, {"negative", -(std::int64_t{1} << 40)}}},
        RoundTripCase{"doubles",
                      {{"half", 0.5}, {"pi", 3.141592653589793}, {"huge", 1e300}, {"tiny", -4.9e-324}}},
        RoundTripCase{"literals", {{"yes", true}, {"no", false}, {"nothing", nullptr}}},
        RoundTripCase{"binary",
                      {{"empty", Binary({})},
                       {"all", Binary(AllByteValues())},
                       {"nested", {{"body", Binary(std::vector<std::uint8_t>(70000, 0xab))}}}}}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

// Each map gets its own envelope, whose length covers everything from 0xbf to the closing 0xff.
// The inner map is 8 bytes. The outer content is 37 bytes, or 0x25: 21 up to and including the key
// "params", 15 for the inner envelope with its 7-byte header, and 1 for the break. The array is
// written bare, as 0x9f to 0xff. A change to any key or value here means counting the lengths
// again.
TEST(Encode, LaysOutEnvelopesMapsAndArraysAsChromiumDoes) {
  const json message = {{"id", 1}, {"method", "A"}, {"params", {{"b", {true, nullptr}}}}};
  const std::string inner = Bytes({0xd8, 0x18, 0x5a, 0x00, 0x00, 0x00, 0x08,  //
                                   0xbf, 0x61, 'b', 0x9f, 0xf5, 0xf6, 0xff, 0xff});
  const std::string expected =
      Bytes({0xd8, 0x18, 0x5a, 0x00, 0x00, 0x00, 0x25, 0xbf, 0x62, 'i', 'd', 0x01,  //
             0x66, 'm',  'e',  't',  'h',  'o',  'd',  0x61, 'A',                   //
             0x66, 'p',  'a',  'r',  'a',  'm',  's'}) +
      inner + Bytes({0xff});
  EXPECT_EQ(EncodeMessage(message), expected);
}

// The bytes for -2 are 0x21: major type 1 with argument 1, as -1 - 1 = -2. For 2^32 the double
// starts with 0x41f, an exponent of 1055, and 1055 - 1023 = 32. Keys come out in alphabetical
// order because json objects are sorted by key, so the expected bytes follow that order.
TEST(Encode, LaysOutScalarsAsChromiumAcceptsThem) {
  // Binary is tag 22; integers beyond int32 become doubles, as Chromium
  // refuses wider integers.
  const json message = {{"a", Binary({1, 2})}, {"b", -2}, {"c", 1.5}, {"d", std::int64_t{1} << 32}};
  const std::string expected =
      Bytes({0xd8, 0x18, 0x5a, 0x00, 0x00, 0x00, 0x21, 0xbf, 0x61, 'a',  0xd6, 0x42, 0x01, 0x02,  //
             0x61, 'b',  0x21,                                                                    //
             0x61, 'c',  0xfb, 0x3f, 0xf8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                    //
             0x61, 'd',  0xfb, 0x41, 0xf0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff});
  EXPECT_EQ(EncodeMessage(message), expected);
}

// A message must be a map at the top, so an array or a string is refused. Refusal is reported as
// std::invalid_argument, the caller's mistake, unlike the ProtocolError that bad input to the
// decoder gives.
TEST(Encode, RefusesWhatNoEnvelopeCanCarry) {
  EXPECT_THROW(EncodeMessage(json::array({1})), std::invalid_argument);
  EXPECT_THROW(EncodeMessage("text"), std::invalid_argument);
  json deep = json::object();
  // Each pass wraps the previous value in one more map. Starting from an empty map, the result is
  // kMaxNestingDepth + 2 maps deep, past the limit however the innermost one is counted.
  for (std::size_t i = 0; i < kMaxNestingDepth + 1; ++i) deep = json{{"n", std::move(deep)}};
  EXPECT_THROW(EncodeMessage(deep), std::invalid_argument);
}

// The value is the part after 0x52, a byte string of 18 bytes: nine UTF-16 units, low byte first,
// so 0x16 0x4e is U+4E16 and the final 0x00 0xd8 is the lone surrogate U+D800. The session id is
// plain ASCII and comes as an ordinary text string, 0x78 0x20, of 32 bytes.
TEST(Decode, ReadsAReplyAsChromiumSendsIt) {
  // Captured from Chromium 156: Runtime.evaluate of
  // 'h\u00e9llo \u4e16 ' + String.fromCharCode(0xD800). Non-ASCII text comes
  // as an untagged byte string of UTF-16LE; the lone surrogate has no UTF-8
  // form and becomes U+FFFD.
  const std::string reply =
      Bytes({0xd8, 0x18, 0x5a, 0x00, 0x00, 0x00, 0x77, 0xbf, 0x62, 0x69, 0x64, 0x03, 0x66, 0x72, 0x65, 0x73,
             0x75, 0x6c, 0x74, 0xd8, 0x18, 0x5a, 0x00, 0x00, 0x00, 0x37, 0xbf, 0x66, 0x72, 0x65, 0x73, 0x75,
             0x6c, 0x74, 0xd8, 0x18, 0x5a, 0x00, 0x00, 0x00, 0x27, 0xbf, 0x64, 0x74, 0x79, 0x70, 0x65, 0x66,
             0x73, 0x74, 0x72, 0x69, 0x6e, 0x67, 0x65, 0x76, 0x61, 0x6c, 0x75, 0x65, 0x52, 0x68, 0x00, 0xe9,
             0x00, 0x6c, 0x00, 0x6c, 0x00, 0x6f, 0x00, 0x20, 0x00, 0x16, 0x4e, 0x20, 0x00, 0x00, 0xd8, 0xff,
             0xff, 0x69, 0x73, 0x65, 0x73, 0x73, 0x69, 0x6f, 0x6e, 0x49, 0x64, 0x78, 0x20, 0x42, 0x38, 0x32,
             0x30, 0x46, 0x30, 0x45, 0x38, 0x37, 0x43, 0x33, 0x45, 0x34, 0x43, 0x39, 0x46, 0x45, 0x38, 0x32,
             0x33, 0x30, 0x45, 0x33, 0x45, 0x45, 0x44, 0x42, 0x38, 0x37, 0x34, 0x45, 0x39, 0xff});
  const json expected = {
      {"id", 3},
      {"result", {{"result", {{"type", "string"}, {"value", "h\u00e9llo \u4e16 \ufffd"}}}}},
      {"sessionId", "B820F0E87C3E4C9FE8230E3EEDB874E9"}};
  EXPECT_EQ(DecodeMessage(reply), expected);
}

// Input that EncodeMessage would not write this way but DecodeMessage must still take, with the
// value it has to give.
struct LiberalCase {
  const char* name;
  std::string content;  // what goes inside the top-level envelope
  json expected;
};

void PrintTo(const LiberalCase& value, std::ostream* out) { *out << value.name; }

class LiberalDecode : public testing::TestWithParam<LiberalCase> {};

TEST_P(LiberalDecode, Accepts) {
  const json decoded = DecodeMessage(Envelope(GetParam().content));
  EXPECT_EQ(decoded, GetParam().expected) << decoded.dump();
}

// An untagged byte string is text if its length is even and binary if it is odd; tag 0xd5 makes
// even two bytes binary. In utf16SurrogatePair the units 0xd83d and 0xde00 join into U+1F600. The
// half float 0xc100 is negative, with exponent 16 - 15 = 1 and fraction 256/1024, so -1.25 * 2 =
// -2.5. The largest negative argument, 2^64 - 1, means -1 - (2^64 - 1) = -2^64, which no 64-bit
// integer holds, so a double is expected.
INSTANTIATE_TEST_SUITE_P(
    Forms, LiberalDecode,
    testing::Values(
        LiberalCase{"definiteMap", Bytes({0xa1, 0x61, 'k', 0x61, 'v'}), {{"k", "v"}}},
        LiberalCase{"definiteArray", Bytes({0xbf, 0x61, 'a', 0x82, 0x01, 0x02, 0xff}), {{"a", {1, 2}}}},
        // Chromium itself wraps arrays in envelopes.
        LiberalCase{"envelopedArray",
                    Bytes({0xbf, 0x61, 'a'}) + Envelope(Bytes({0x9f, 0x01, 0xff})) + Bytes({0xff}),
                    {{"a", {1}}}},
        LiberalCase{"bareNestedMap", Bytes({0xbf, 0x61, 'a', 0xbf, 0xff, 0xff}), {{"a", json::object()}}},
        LiberalCase{"utf16SurrogatePair",
                    Bytes({0xbf, 0x61, 's', 0x44, 0x3d, 0xd8, 0x00, 0xde, 0xff}),
                    {{"s", "\U0001F600"}}},
        LiberalCase{"utf16Key", Bytes({0xbf, 0x42, 'k', 0x00, 0x01, 0xff}), {{"k", 1}}},
        LiberalCase{"oddByteStringIsBinary",
                    Bytes({0xbf, 0x61, 'b', 0x43, 1, 2, 3, 0xff}),
                    {{"b", Binary({1, 2, 3})}}},
        LiberalCase{
            "base64HintIsBinary", Bytes({0xbf, 0x61, 'b', 0xd5, 0x42, 1, 2, 0xff}), {{"b", Binary({1, 2})}}},
        LiberalCase{"otherTagIgnored",
                    Bytes({0xbf, 0x61, 't', 0xc1, 0x1a, 0x00, 0x01, 0x00, 0x00, 0xff}),
                    {{"t", 65536}}},
        LiberalCase{"halfFloat",
                    Bytes({0xbf, 0x61, 'h', 0xf9, 0x3c, 0x00, 0x61, 'n', 0xf9, 0xc1, 0x00, 0xff}),
                    {{"h", 1.0}, {"n", -2.5}}},
        LiberalCase{
            "singleFloat", Bytes({0xbf, 0x61, 'f', 0xfa, 0x3f, 0xc0, 0x00, 0x00, 0xff}), {{"f", 1.5}}},
        LiberalCase{"undefinedIsNull", Bytes({0xbf, 0x61, 'u', 0xf7, 0xff}), {{"u", nullptr}}},
        LiberalCase{"chunkedText",
                    Bytes({0xbf, 0x61, 's', 0x7f, 0x61, 'a', 0x62, 'b', 'c', 0xff, 0xff}),
                    {{"s", "abc"}}},
        LiberalCase{"largestUnsigned",
                    Bytes({0xbf, 0x61, 'u', 0x1b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
                    {{"u", std::numeric_limits<std::uint64_t>::max()}}},
        LiberalCase{"negativeBeyondInt64",
                    Bytes({0xbf, 0x61, 'n', 0x3b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
                    {{"n", -18446744073709551616.0}}},
        LiberalCase{"lastDuplicateWins", Bytes({0xbf, 0x61, 'k', 0x01, 0x61, 'k', 0x02, 0xff}), {{"k", 2}}}),
    [](const testing::TestParamInfo<LiberalCase>& info) { return std::string(info.param.name); });

// These stand apart from the table because NaN is not equal to itself, so a comparison with an
// expected json would fail even for a correct result.
TEST(Decode, HalfFloatSpecialValues) {
  const json decoded =
      DecodeMessage(Envelope(Bytes({0xbf, 0x61, 'i', 0xf9, 0x7c, 0x00, 0x61, 'n', 0xf9, 0x7e, 0x00,  //
                                    0x61, 's', 0xf9, 0x00, 0x01, 0xff})));
  EXPECT_TRUE(std::isinf(decoded["i"].get<double>()));
  EXPECT_TRUE(std::isnan(decoded["n"].get<double>()));
  // 0x0001 is the smallest subnormal half: exponent bits zero, fraction 1/1024, scaled by 2^-14,
  // which gives 2^-24.
  EXPECT_EQ(decoded["s"].get<double>(), std::ldexp(1.0, -24));
}

// Puts the integer 1 inside `depth` openings and as many closings. Tags have no closing byte, so
// their caller passes an empty `close`.
std::string Nested(std::size_t depth, const std::string& open, const std::string& close) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += open;
  out += Bytes({0x01});
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

// Each level adds both an envelope and a map with the key "n". The innermost map stays bare, so a
// depth of 0 gives no envelope and is not a message by itself.
std::string NestedEnvelopes(std::size_t depth) {
  std::string item = Bytes({0xbf, 0xff});
  for (std::size_t i = 0; i < depth; ++i) item = Envelope(Bytes({0xbf, 0x61, 'n'}) + item + Bytes({0xff}));
  return item;
}

struct MalformedCase {
  const char* name;
  std::string message;  // the whole input, header included
};

void PrintTo(const MalformedCase& value, std::ostream* out) { *out << value.name; }

class Malformed : public testing::TestWithParam<MalformedCase> {};

// The exception type matters as much as the failure: a std::bad_alloc or std::length_error from a
// huge count would fail the test too.
TEST_P(Malformed, IsAProtocolError) { EXPECT_THROW(DecodeMessage(GetParam().message), ProtocolError); }

// The huge counts and lengths go up to 2^64 - 1 with almost no bytes behind them, so they must be
// checked against the remaining input before anything is reserved or added to an offset.
// innerEnvelopeTooLong claims 256 bytes where 3 are left. The 100000 levels of arrays and tags
// would exhaust the stack of a recursive decoder without a depth limit, and tags are listed
// separately because they nest without any container.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Malformed,
    testing::Values(
        MalformedCase{"empty", ""}, MalformedCase{"headerOnlyInPart", Bytes({0xd8, 0x18, 0x5a, 0x00})},
        MalformedCase{"wrongTag", Bytes({0xd8, 0x19, 0x5a, 0, 0, 0, 2, 0xbf, 0xff})},
        MalformedCase{"eightByteLength", Bytes({0xd8, 0x18, 0x5b, 0, 0, 0, 0, 0, 0, 0, 2, 0xbf, 0xff})},
        MalformedCase{"jsonText", "{\"id\":1}"},
        MalformedCase{"lengthBeyondInput", Bytes({0xd8, 0x18, 0x5a, 0, 0, 0, 9, 0xbf, 0xff})},
        MalformedCase{"bytesAfterEnvelope", Envelope(Bytes({0xbf, 0xff})) + Bytes({0x00})},
        MalformedCase{"trailingInsideEnvelope", Envelope(Bytes({0xbf, 0xff, 0x00}))},
        MalformedCase{"missingBreak", Envelope(Bytes({0xbf, 0x61, 'a', 0x01}))},
        MalformedCase{"notAMap", Envelope(Bytes({0x9f, 0xff}))},
        MalformedCase{"keyNotText", Envelope(Bytes({0xbf, 0x01, 0x02, 0xff}))},
        MalformedCase{"strayBreak", Envelope(Bytes({0xbf, 0x61, 'a', 0xff, 0xff}))},
        MalformedCase{"reservedInfo", Envelope(Bytes({0xbf, 0x61, 'a', 0x1c, 0xff}))},
        MalformedCase{"reservedSimple", Envelope(Bytes({0xbf, 0x61, 'a', 0xfc, 0xff}))},
        MalformedCase{"indefiniteInteger", Envelope(Bytes({0xbf, 0x61, 'a', 0x1f, 0xff}))},
        MalformedCase{"wrongChunkType", Envelope(Bytes({0xbf, 0x61, 'a', 0x7f, 0x41, 'b', 0xff, 0xff}))},
        MalformedCase{"truncatedDouble", Envelope(Bytes({0xbf, 0x61, 'a', 0xfb, 0x3f}))},
        MalformedCase{"hugeStringLength", Envelope(Bytes({0xbf, 0x61, 'a', 0x7b, 0x7f, 0xff, 0xff, 0xff, 0xff,
                                                          0xff, 0xff, 0xff, 0xff}))},
        MalformedCase{"hugeArrayCount", Envelope(Bytes({0xbf, 0x61, 'a', 0x9b, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                        0xff, 0xff, 0xff, 0xff}))},
        MalformedCase{"hugeMapCount",
                      Envelope(Bytes({0xbb, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}))},
        MalformedCase{"innerEnvelopeTooLong",
                      Envelope(Bytes({0xbf, 0x61, 'a', 0xd8, 0x18, 0x5a, 0, 0, 1, 0, 0xbf, 0xff, 0xff}))},
        MalformedCase{"deepArrays", Envelope(Bytes({0xbf, 0x61, 'a'}) +
                                             Nested(100000, Bytes({0x9f}), Bytes({0xff})) + Bytes({0xff}))},
        MalformedCase{"deepTags",
                      Envelope(Bytes({0xbf, 0x61, 'a'}) + Nested(100000, Bytes({0xc1}), "") + Bytes({0xff}))},
        MalformedCase{"deepEnvelopes", NestedEnvelopes(kMaxNestingDepth + 1)}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST(Decode, NestingUpToTheLimitIsFine) {
  // Half the limit, because a level here is an envelope plus a map. If both count, a limit of 100
  // would give 49 levels, or 49 envelopes and 50 maps, 99 in all.
  EXPECT_NO_THROW(DecodeMessage(NestedEnvelopes(kMaxNestingDepth / 2 - 1)));
}

}  // namespace
}  // namespace plexo::chromium::devtools
