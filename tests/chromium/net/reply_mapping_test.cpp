/*
 * Pins two translations: a socket error plus a certificate flag becomes one of the engine's net
 * errors, and a content type becomes its bare MIME type.
 */
#include "platform/chromium/net/reply_mapping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/engine/objects.h"

namespace plexo::chromium::net {
namespace {

using Error = QAbstractSocket::SocketError;
namespace net_error = engine::net_error;

TEST(ReplyMappingTest, SocketFailuresMapToTheEnginesErrors) {
  const struct {
    Error error;
    // Tells apart two causes of one Qt error: SslHandshakeFailedError gives kCertInvalid when this
    // is true and kSslProtocolError when it is false.
    bool certificateRejected;
    int expected;
  } cases[] = {
      {Error::SslHandshakeFailedError, true, net_error::kCertInvalid},
      {Error::SslHandshakeFailedError, false, net_error::kSslProtocolError},
      {Error::ConnectionRefusedError, false, net_error::kConnectionRefused},
      {Error::HostNotFoundError, false, net_error::kNameNotResolved},
      {Error::SocketTimeoutError, false, net_error::kTimedOut},
      {Error::ProxyConnectionRefusedError, false, net_error::kProxyConnectionFailed},
      {Error::ProxyAuthenticationRequiredError, false, net_error::kProxyAuthRequested},
      // Whatever Qt adds later still reads as a failure.
      {Error::UnknownSocketError, false, net_error::kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.error));
    EXPECT_EQ(NetErrorFor(c.error, c.certificateRejected), c.expected);
  }
}

TEST(ReplyMappingTest, MimeTypeDropsParameters) {
  // The result is trimmed and lower-cased as well as cut at the semicolon, so the space before the
  // semicolon goes too.
  EXPECT_EQ(MimeTypeOf(" Text/HTML ; charset=utf-8"), "text/html");
  EXPECT_EQ(MimeTypeOf("application/json"), "application/json");
  EXPECT_EQ(MimeTypeOf(""), "");
}

}  // namespace
}  // namespace plexo::chromium::net
