/*
 * Checks how a URL becomes a connection target, and how that target and an engine request become
 * the bytes of an HTTP/1.1 request head. RequestHeadFor takes the path and Host from the target
 * TargetOf built, even over a host header in the request. Both come back empty on input they
 * refuse.
 */
#include "platform/chromium/net/request_head.h"

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plexo::chromium::net {
namespace {

TEST(RequestHeadTest, TargetIsTheUrlsOwnBytes) {
  const struct {
    const char* url;
    bool tls;
    const char* host;
    int port;
    // What is sent, not what is connected to: it keeps the URL's letter case and the IPv6 brackets
    // that host loses. Port 443 is left out over TLS, while 80 stays.
    const char* hostHeader;
    const char* originForm;
  } cases[] = {
      {"https://plexo.test:80/newSplashNav.html", true, "plexo.test", 80, "plexo.test:80",
       "/newSplashNav.html"},
      {"https://Plexo.Test/", true, "plexo.test", 443, "Plexo.Test", "/"},
      {"http://127.0.0.1:8080", false, "127.0.0.1", 8080, "127.0.0.1:8080", "/"},
      {"https://[::1]:8443/a?b", true, "::1", 8443, "[::1]:8443", "/a?b"},
      {"https://[::1]/", true, "::1", 443, "[::1]", "/"},
      {"https://u:p@h.test/x", true, "h.test", 443, "h.test", "/x"},
      {"https://h.test?q=1", true, "h.test", 443, "h.test", "/?q=1"},
      {"https://h.test/p#fragment", true, "h.test", 443, "h.test", "/p"},
      // Never decoded or encoded again.
      {"https://h.test/a{b}|c^d`e?x=%zz&y=%&z=%7B", true, "h.test", 443, "h.test",
       "/a{b}|c^d`e?x=%zz&y=%&z=%7B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::optional<RequestTarget> target = TargetOf(c.url);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->tls, c.tls);
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->port, c.port);
    EXPECT_EQ(target->hostHeader, c.hostHeader);
    EXPECT_EQ(target->originForm, c.originForm);
  }
  // Ports 0 and 70000 lie outside 1 to 65535, and the bracket in [::1/ never closes.
  for (const char* url :
       {"file:///etc/hostname", "not a url", "https:///path", "https://h.test:0/", "https://h.test:70000/",
        "https://h.test:8x/", "https://[::1/", "https://h.test/a b", "ftp://h.test/", "data:text/html,x"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(TargetOf(url));
  }
}

TEST(RequestHeadTest, HeadCarriesNothingOfItsOwnBeyondWhatHttpNeeds) {
  const RequestTarget target = *TargetOf("https://h.test:80/p?q");
  // The request's own accept-encoding, matched without regard to case, keeps out the identity
  // default that the POST below receives.
  EXPECT_EQ(
      *RequestHeadFor(engine::Request("GET", "", {{"Accept", "*/*"}, {"accept-encoding", "gzip"}}), target),
      "GET /p?q HTTP/1.1\r\nHost: h.test:80\r\nAccept: */*\r\naccept-encoding: gzip\r\n\r\n");
  // The length follows the body, whatever the browser's headers say.
  EXPECT_EQ(
      *RequestHeadFor(engine::Request("POST", "", {{"Content-Length", "99"}, {"host", "x"}}, "abc"), target),
      "POST /p?q HTTP/1.1\r\nHost: h.test:80\r\nContent-Length: 3\r\nAccept-Encoding: identity\r\n\r\n");
  // A line break in a value would start another header, so no head is built at all instead of a
  // cleaned one.
  EXPECT_FALSE(RequestHeadFor(engine::Request("GET", "", {{"X-A", "a\r\nInjected: 1"}}), target));
  EXPECT_FALSE(RequestHeadFor(engine::Request("GET", "", {{"X A", "a"}}), target));
  EXPECT_FALSE(RequestHeadFor(engine::Request("GE T", "", {}), target));
}

}  // namespace
}  // namespace plexo::chromium::net
