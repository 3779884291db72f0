#include "platform/chromium/net/reply_mapping.h"

#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plexo::chromium::net {
namespace {

using engine::RequestStatus;
using Error = QNetworkReply::NetworkError;

TEST(ReplyMappingTest, OnlyAWholeHttpAnswerIsASuccess) {
  struct Case {
    Error error;
    std::optional<int> status;
    RequestStatus expected;
  };
  const Case cases[] = {
      {Error::NoError, 200, RequestStatus::Success},
      {Error::ContentNotFoundError, 404, RequestStatus::Success},
      {Error::AuthenticationRequiredError, 401, RequestStatus::Success},
      {Error::ProtocolInvalidOperationError, 400, RequestStatus::Success},
      {Error::InternalServerError, 500, RequestStatus::Success},
      // Headers in, body cut short.
      {Error::RemoteHostClosedError, 200, RequestStatus::Failed},
      {Error::ContentReSendError, 401, RequestStatus::Failed},
      // No status at all is no answer, whatever Qt says.
      {Error::NoError, std::nullopt, RequestStatus::Failed},
      {Error::NoError, 0, RequestStatus::Failed},
      {Error::OperationCanceledError, 200, RequestStatus::Canceled},
      {Error::ConnectionRefusedError, std::nullopt, RequestStatus::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.error));
    EXPECT_EQ(RequestStatusFor(c.error, c.status), c.expected);
  }
}

TEST(ReplyMappingTest, HandshakeFailuresTellCertificatesFromProtocol) {
  EXPECT_EQ(NetErrorFor(Error::SslHandshakeFailedError, true), engine::net_error::kCertInvalid);
  EXPECT_EQ(NetErrorFor(Error::SslHandshakeFailedError, false), engine::net_error::kSslProtocolError);
  EXPECT_EQ(NetErrorFor(Error::HostNotFoundError, false), engine::net_error::kNameNotResolved);
  EXPECT_EQ(NetErrorFor(Error::TimeoutError, false), engine::net_error::kTimedOut);
  EXPECT_EQ(NetErrorFor(Error::ContentNotFoundError, false), engine::net_error::kNone);
}

TEST(ReplyMappingTest, MimeTypeDropsParameters) {
  EXPECT_EQ(MimeTypeOf(" Text/HTML ; charset=utf-8"), "text/html");
  EXPECT_EQ(MimeTypeOf("application/json"), "application/json");
  EXPECT_EQ(MimeTypeOf(""), "");
}

}  // namespace
}  // namespace plexo::chromium::net
