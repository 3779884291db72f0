/*
 * Checks digest authentication against fixed values: the response hash for a full set of inputs,
 * the hash of method and URI, and the nonce count's text form.
 */
#include "auth/digest.h"

#include <gtest/gtest.h>

namespace plexo::auth {
namespace {

// RFC 2617, section 3.5.
TEST(DigestResponse, MatchesTheRfcExample) {
  const DigestInput input{.username = "Mufasa",
                          .realm = "testrealm@host.com",
                          .password = "Circle Of Life",
                          .nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                          .nc = "00000001",
                          .cnonce = "0a4f113b",
                          .qop = "auth",
                          .method = "GET",
                          .uri = "/dir/index.html"};
  EXPECT_EQ(DigestResponse(input), "6629fae49393a05397450978507c4ef1");
}

TEST(DigestHa2, CoversMethodAndUri) {
  // printf %s 'GET:/newSplashNav.html' | md5sum
  EXPECT_EQ(DigestHa2("GET", "/newSplashNav.html"), "e63f254c0ad201a7a6277b75ea95711f");
}

TEST(FormatNonceCount, PadsToEightDigitsAndNeverCuts) {
  // Eight is a minimum width, not a limit: 10 gains six zeros, 12345678 fits exactly, and the nine
  // digits of 123456789 must come through whole.
  const struct {
    int nc;
    const char* expected;
  } cases[] = {{1, "00000001"}, {10, "00000010"}, {12345678, "12345678"}, {123456789, "123456789"}};
  for (const auto& c : cases) EXPECT_EQ(FormatNonceCount(c.nc), c.expected) << c.nc;
}

}  // namespace
}  // namespace plexo::auth
