// The binding calls' parser gives what nlohmann's own parser gives, value and
// number types alike, and refuses what it refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/chromium/page/json_in_place.h"

namespace plexo::chromium {
namespace {

using nlohmann::json;

// Types are compared too: json's == counts 1 and 1.0 and 1u as equal.
void ExpectSameAsNlohmann(const std::string& text) {
  std::string buffer = text;
  const std::optional<json> parsed = ParseJsonInPlace(buffer);
  const json expected = json::parse(text);
  ASSERT_TRUE(parsed) << text;
  EXPECT_EQ(*parsed, expected) << text;
  EXPECT_EQ(parsed->dump(), expected.dump()) << text;
  const auto types = [](const json& value) {
    std::string all;
    const json leaves = json::array({value}).flatten();
    for (const auto& item : leaves.items()) {
      // number_unsigned, number_integer and number_float all name themselves "number"
      all += item.key() + ":" + std::to_string(static_cast<int>(item.value().type())) + ";";
    }
    return all;
  };
  EXPECT_EQ(types(*parsed), types(expected)) << text;
}

TEST(ParseJsonInPlace, GivesWhatNlohmannGives) {
  for (const char* text : {
           R"({"id":7,"name":"table","method":"consume","args":["analyst","pw"]})",
           R"([ "a" , 1 , -2 , 3.5 , true , false , null , {"k" : [ ] , "o" : { } } ])",
           "[18446744073709551615]",  // the largest unsigned
           "[-9223372036854775808]",  // the smallest signed
           "[18446744073709551616]",  // beyond both: a float
           "[4294967296, -2147483649, 0, -0, 0.1, 1E2, 2.5e-3, 5e-324, 0e-221]",
           R"(["\u0000x", "\ud83d\ude00", "\u00e9\"\\\/\b\f\n\r\t", "\u00e9 raw"])",
           R"({"a":1,"a":2})",  // the last of a repeated key counts
           "\"alone\"",
       }) {
    ExpectSameAsNlohmann(text);
  }
  ExpectSameAsNlohmann(std::string(500, '[') + std::string(500, ']'));
}

// Nesting a recursive parser would exhaust the stack with is no danger.
TEST(ParseJsonInPlace, TakesDeepNesting) {
  constexpr std::size_t kDepth = 100000;
  std::string text = std::string(kDepth, '[') + std::string(kDepth, ']');
  const std::optional<json> parsed = ParseJsonInPlace(text);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->is_array());
}

TEST(ParseJsonInPlace, RefusesWhatIsNotOneJsonValue) {
  for (const std::string& text : std::vector<std::string>{
           "", "{", "[1,]", R"({"a":1}x)", "01", "NaN", "'a'", "[1] [2]", "//c\n1",
           "[\"\xff\"]",                 // not UTF-8
           "[\"a\xf2",                   // cut off inside a character, at the very end
           "[\"\xed\xa0\x80\"]",         // a surrogate written as UTF-8
           std::string("[\"a\0\"]", 6),  // a raw NUL in a string
       }) {
    std::string buffer = text;
    EXPECT_FALSE(ParseJsonInPlace(buffer)) << text;
    EXPECT_FALSE(json::accept(text)) << text;
  }
  // nlohmann's parser ends the text at a NUL and takes what came before;
  // parsed in place it would end there too: refused instead, as no JSON
  // text the page writes has one.
  std::string trailing("[1]\0[", 5);
  EXPECT_FALSE(ParseJsonInPlace(trailing));
  // A number beyond double is grammatical but no value: nlohmann's parser
  // throws, so the call was refused before and still is.
  std::string huge = "[1e400]";
  EXPECT_THROW(json::parse(huge).dump(), json::out_of_range);
  EXPECT_FALSE(ParseJsonInPlace(huge));
}

}  // namespace
}  // namespace plexo::chromium
