#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "connect_proxy.h"
#include "platform/chromium/net/qt_web_request_factory.h"
#include "platform/host/error_hook.h"
#include "test_authority.h"
#include "test_server.h"

namespace plexo::chromium::net {
namespace {

using engine::HeaderMap;
using engine::Request;
using engine::RequestStatus;
using engine::WebRequest;
using testing::CannedResponse;
using ::testing::ElementsAre;
using testing::TestAuthority;
using testing::TestServer;
using ::testing::UnorderedElementsAreArray;
namespace net_error = engine::net_error;

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// Hashes the body instead of keeping it once it grows large.
class RecordingClient : public engine::WebRequestClientProtocol {
 public:
  void OnUploadProgress(WebRequest& /*webRequest*/, std::int64_t /*current*/,
                        std::int64_t /*total*/) override {}
  void OnDownloadProgress(WebRequest& /*webRequest*/, std::int64_t /*current*/,
                          std::int64_t /*total*/) override {}
  void OnDownloadData(WebRequest& /*webRequest*/, const std::string& data) override {
    if (size < 4096) body += data.substr(0, 4096 - size);
    hash.addData(QByteArrayView(data.data(), static_cast<qsizetype>(data.size())));
    size += static_cast<std::int64_t>(data.size());
    largestPiece = std::max(largestPiece, static_cast<std::int64_t>(data.size()));
    if (throwOnData) throw std::runtime_error("client failed on a piece");
  }
  void OnRequestComplete(WebRequest& webRequest) override {
    ++completions;
    status = webRequest.GetRequestStatus();
    error = webRequest.GetRequestError();
    response = webRequest.GetResponse();
  }

  std::string body;  // the first 4 KiB
  QCryptographicHash hash{QCryptographicHash::Sha256};
  std::int64_t size = 0;
  std::int64_t largestPiece = 0;
  bool throwOnData = false;
  int completions = 0;
  RequestStatus status = RequestStatus::Unknown;
  int error = 1;
  std::shared_ptr<engine::Response> response;
};

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
  QDeadlineTimer deadline(timeoutMs);
  QTimer wake;
  wake.start(10);
  QEventLoop loop;
  while (!done() && !deadline.hasExpired()) loop.processEvents(QEventLoop::WaitForMoreEvents);
  return done();
}

std::string HeaderValue(const engine::HeaderMultimap& headers, const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (QByteArray::fromStdString(key).compare(QByteArray::fromStdString(name), Qt::CaseInsensitive) == 0) {
      return value;
    }
  }
  return "<absent>";
}

class QtWebRequestTest : public ::testing::Test {
 protected:
  QtWebRequestTest() : server_(TestAuthority::Get().certFile, TestAuthority::Get().keyFile) {}

  static WebRequestOptions Trusting() { return {.caFile = TestAuthority::Get().caFile.toStdString()}; }

  // `count` requests of /hang, which the server never answers.
  struct Hanging {
    std::vector<std::shared_ptr<RecordingClient>> clients;
    std::vector<std::shared_ptr<WebRequest>> requests;
  };
  Hanging StartHanging(QtWebRequestFactory& factory, int count) {
    CannedResponse hang;
    hang.hang = true;
    server_.Route("/hang", hang);
    Hanging out;
    for (int i = 0; i < count; ++i) {
      out.clients.push_back(std::make_shared<RecordingClient>());
      out.requests.push_back(factory.Create(
          std::make_shared<Request>("GET", server_.Url("/hang"), HeaderMap{}), out.clients.back()));
    }
    return out;
  }

  std::shared_ptr<RecordingClient> Fetch(std::shared_ptr<Request> request,
                                         WebRequestOptions options = Trusting()) {
    QtWebRequestFactory factory(std::move(options));
    return Fetch(factory, std::move(request));
  }

  static std::shared_ptr<RecordingClient> Fetch(QtWebRequestFactory& factory,
                                                std::shared_ptr<Request> request) {
    auto client = std::make_shared<RecordingClient>();
    const auto webRequest = factory.Create(std::move(request), client);
    EXPECT_TRUE(WaitUntil([&] { return client->completions > 0; }, 120000)) << "no completion";
    return client;
  }

  std::shared_ptr<RecordingClient> Get(const std::string& path, HeaderMap headers = {},
                                       WebRequestOptions options = Trusting()) {
    return Fetch(std::make_shared<Request>("GET", server_.Url(path), std::move(headers)), std::move(options));
  }

  TestServer server_;
};

TEST_F(QtWebRequestTest, AnswersAreHandedBackAsTheServerSentThem) {
  struct Case {
    const char* path;
    const char* head;
    const char* body;
    int status;
    const char* statusText;
    const char* mimeType;
    const char* header;  // one header to find in the response
    const char* value;
  };
  const Case cases[] = {
      {"/plain", "HTTP/1.1 200 OK\r\nContent-Type: Text/Plain; charset=utf-8\r\nContent-Length: 5\r\n",
       "hello", 200, "OK", "text/plain", "Content-Type", "Text/Plain; charset=utf-8"},
      // Not followed: the browser decides about redirects.
      {"/moved", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 5\r\n", "moved", 302, "Found",
       "", "Location", "/elsewhere"},
      // Not answered by the client itself: the challenge goes back.
      {"/login",
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\", "
       "opaque=\"o\"\r\nContent-Type: text/html\r\nContent-Length: 6\r\n",
       "denied", 401, "Unauthorized", "text/html", "WWW-Authenticate",
       "Digest realm=\"r\", nonce=\"n\", qop=\"auth\", opaque=\"o\""},
      {"/missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n", "nope", 404, "Not Found", "",
       "Content-Length", "4"},
      {"/broken", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\n", "oops", 500,
       "Internal Server Error", "", "Content-Length", "3"},
      // Interim answers come before the real one and are not it.
      {"/hints",
       "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n",
       "hints", 200, "OK", "", "Link", "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    server_.Route(c.path, CannedResponse(c.head, c.body));
    const auto client = Get(c.path);
    EXPECT_EQ(client->status, RequestStatus::Success);
    EXPECT_EQ(client->error, net_error::kNone);
    ASSERT_TRUE(client->response);
    EXPECT_EQ(client->response->GetStatus(), c.status);
    EXPECT_EQ(client->response->GetStatusText(), c.statusText);
    EXPECT_EQ(client->response->GetMimeType(), c.mimeType);
    EXPECT_EQ(HeaderValue(client->response->GetHeaderMultimap(), c.header), c.value);
    EXPECT_EQ(client->body, std::string(c.body).substr(0, client->body.size()));
    EXPECT_EQ(client->body.size(),
              std::stoul(HeaderValue(client->response->GetHeaderMultimap(), "Content-Length")));
  }
  // One request each: nothing followed, nothing retried.
  EXPECT_EQ(server_.received().size(), std::size(cases));
}

TEST_F(QtWebRequestTest, EverySetCookieArrivesOnItsOwn) {
  server_.Route("/cookies", CannedResponse("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nX-Tag: x\r\n"
                                           "Set-Cookie: b=2, c=3; Expires=Wed, 21 Oct 2037 07:28:00 GMT\r\n"
                                           "X-Tag: y\r\nContent-Length: 0\r\n"));
  QtWebRequestFactory factory(Trusting());
  const auto client = Fetch(factory, std::make_shared<Request>("GET", server_.Url("/cookies"), HeaderMap{}));
  ASSERT_EQ(client->status, RequestStatus::Success);
  std::vector<std::string> cookies;
  for (const auto& [name, value] : client->response->GetHeaderMultimap()) {
    if (name == "Set-Cookie") cookies.push_back(value);
  }
  EXPECT_THAT(cookies, ElementsAre("a=1; Path=/", "b=2, c=3; Expires=Wed, 21 Oct 2037 07:28:00 GMT"));
  // Other repeated headers stay apart too, as sent.
  std::vector<std::string> tags;
  for (const auto& [name, value] : client->response->GetHeaderMultimap()) {
    if (name == "X-Tag") tags.push_back(value);
  }
  EXPECT_THAT(tags, ElementsAre("x", "y"));

  // Nothing kept: the next request carries only the browser's own Cookie.
  Fetch(factory, std::make_shared<Request>("GET", server_.Url("/cookies"), HeaderMap{{"Cookie", "z=9"}}));
  EXPECT_EQ(HeaderValue(server_.received().back().headers, "Cookie"), "z=9");
  Fetch(factory, std::make_shared<Request>("GET", server_.Url("/cookies"), HeaderMap{}));
  EXPECT_EQ(HeaderValue(server_.received().back().headers, "Cookie"), "<absent>");
}

TEST_F(QtWebRequestTest, RequestHeadersArriveAsGiven) {
  struct Case {
    const char* name;
    HeaderMap given;
    std::vector<std::pair<std::string, std::string>> added;  // beside the given ones; "*": any value
  };
  const HeaderMap browserLike = {{"Accept", "text/html"},
                                 {"Accept-Encoding", "gzip, deflate, br"},
                                 {"Accept-Language", "de-CH"},
                                 {"Cookie", "sid=1; theme=dark"},
                                 {"User-Agent", "HeadlessChrome/156"},
                                 {"Authorization", "Digest username=\"u\""},
                                 {"shell", "plexo"}};
  const Case cases[] = {
      {"browser-like", browserLike, {{"Host", "*"}}},
      // All that is added when the browser sends nothing: HTTP/1.1 keeps
      // connections alive without asking.
      {"bare", {}, {{"Host", "*"}, {"Accept-Encoding", "identity"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server_.received().size();
    const auto client = Get("/plain", c.given);
    ASSERT_EQ(server_.received().size(), before + 1);
    const auto& received = server_.received().back();
    std::vector<std::pair<std::string, std::string>> expected(c.given.begin(), c.given.end());
    for (const auto& [name, value] : c.added) {
      expected.emplace_back(name, value == "*" ? HeaderValue(received.headers, name) : value);
    }
    EXPECT_THAT(received.headers, UnorderedElementsAreArray(expected));
    EXPECT_EQ(HeaderValue(received.headers, "Host"), "127.0.0.1:" + std::to_string(server_.port()));
  }
}

TEST_F(QtWebRequestTest, MethodAndBodyArriveAsGiven) {
  struct Case {
    const char* method;
    std::string body;
    HeaderMap headers;
    const char* contentLength;  // "<absent>" when none may be sent
  };
  const std::string binary("a\0b\r\n\r\nc\xff", 9);
  const Case cases[] = {
      {"POST", binary, {{"Content-Type", "application/octet-stream"}}, "9"},
      // No Content-Type made up for a body without one.
      {"POST", "user=u&pw=p", {}, "11"},
      {"POST", "", {}, "0"},
      {"PUT", "x", {{"Content-Type", "text/plain"}}, "1"},
      {"PATCH", "{}", {{"Content-Type", "application/json"}}, "2"},
      {"DELETE", "", {}, "<absent>"},
      {"OPTIONS", "", {}, "<absent>"},
      {"PROPFIND", "<x/>", {{"Content-Type", "text/xml"}}, "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + (" " + c.body));
    const auto client =
        Fetch(std::make_shared<Request>(c.method, server_.Url("/plain?q=1"), c.headers, c.body));
    EXPECT_EQ(client->status, RequestStatus::Success);
    const auto& received = server_.received().back();
    EXPECT_EQ(received.method, c.method);
    EXPECT_EQ(received.target, "/plain?q=1");
    EXPECT_EQ(received.body, c.body);
    EXPECT_EQ(HeaderValue(received.headers, "Content-Length"), c.contentLength);
    const auto type = c.headers.find("Content-Type");
    EXPECT_EQ(HeaderValue(received.headers, "Content-Type"),
              type == c.headers.end() ? "<absent>" : type->second);
  }
}

TEST_F(QtWebRequestTest, HeadAnswerHasNoBody) {
  server_.Route("/plain", CannedResponse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"));
  const auto client = Fetch(std::make_shared<Request>("HEAD", server_.Url("/plain"), HeaderMap{}));
  EXPECT_EQ(client->status, RequestStatus::Success);
  EXPECT_EQ(client->size, 0);
  EXPECT_EQ(server_.received().back().method, "HEAD");
}

TEST_F(QtWebRequestTest, CertificatesAreVerifiedUnlessSwitchedOff) {
  struct Case {
    const char* name;
    bool trustTestAuthority;
    bool ignoreCertificateErrors;
    RequestStatus status;
    int error;
  };
  const Case cases[] = {
      {"trusted through the CA file", true, false, RequestStatus::Success, net_error::kNone},
      {"unknown authority", false, false, RequestStatus::Failed, net_error::kCertInvalid},
      {"unknown authority, switch on", false, true, RequestStatus::Success, net_error::kNone},
  };
  server_.Route("/plain", CannedResponse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "hello"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebRequestOptions options{
        .ignoreCertificateErrors = c.ignoreCertificateErrors,
        .caFile = c.trustTestAuthority ? TestAuthority::Get().caFile.toStdString() : ""};
    const auto client = Get("/plain", {}, options);
    EXPECT_EQ(client->status, c.status);
    EXPECT_EQ(client->error, c.error);
    EXPECT_EQ(client->body, c.status == RequestStatus::Success ? "hello" : "");
    if (c.status != RequestStatus::Success) {
      EXPECT_EQ(client->response->GetStatus(), 0);
    }
  }
}

TEST(QtWebRequestFactoryTest, UnusableCaFileIsNamed) {
  const QString garbage = TestAuthority::Get().directory + "/garbage.pem";
  QFile file(garbage);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
  file.close();
  for (const std::string& path : {TestAuthority::Get().directory.toStdString() + "/absent.pem",
                                  garbage.toStdString(), TestAuthority::Get().directory.toStdString()}) {
    SCOPED_TRACE(path);
    try {
      QtWebRequestFactory factory(WebRequestOptions{.caFile = path});
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("\"" + path + "\""));
    }
  }
}

TEST_F(QtWebRequestTest, NetworkFailuresAreFailures) {
  // A port that was just free: nothing listens there.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  const std::string closed = "https://127.0.0.1:" + std::to_string(probe.serverPort()) + "/";
  probe.close();
  CannedResponse cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n", std::string(10, 'x'));
  cut.closeAfter = 10;
  server_.Route("/cut", cut);
  // Speaks plain HTTP where TLS is expected.
  QTcpServer plain;
  ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
  QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
    QTcpSocket* socket = plain.nextPendingConnection();
    socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
  });
  struct Case {
    std::string url;
    int error;
  };
  const Case cases[] = {
      {closed, net_error::kConnectionRefused},
      {"https://127.0.0.1:" + std::to_string(plain.serverPort()) + "/", net_error::kSslProtocolError},
      {server_.Url("/cut"), net_error::kContentLengthMismatch},
      // Only the web's schemes leave the shell.
      {"file:///etc/hostname", net_error::kFailed},
      {"not a url", net_error::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto client = Fetch(std::make_shared<Request>("GET", c.url, HeaderMap{}));
    EXPECT_EQ(client->status, RequestStatus::Failed);
    EXPECT_EQ(client->error, c.error);
    EXPECT_EQ(client->completions, 1);
    ASSERT_TRUE(client->response);
  }
  EXPECT_EQ(Fetch(std::make_shared<Request>("GET", closed, HeaderMap{}))->response->GetStatus(), 0);
}

// The environment as a company desktop sets it, for one test.
class ProxyEnvironment {
 public:
  ProxyEnvironment(const QByteArray& httpsProxy, const QByteArray& noProxy) {
    qputenv("https_proxy", httpsProxy);
    if (!noProxy.isEmpty()) qputenv("no_proxy", noProxy);
  }
  ~ProxyEnvironment() {
    qunsetenv("https_proxy");
    qunsetenv("no_proxy");
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;
};

TEST_F(QtWebRequestTest, SystemProxyCarriesRequestsUnlessNoProxyOrTheSettingSaysDirect) {
  struct Case {
    const char* name;
    bool useSystemProxy;
    QByteArray noProxy;
    bool throughProxy;
  };
  const Case cases[] = {
      {"https_proxy names the proxy", true, "", true},
      {"no_proxy matches the host", true, "example.org,127.0.0.1", false},
      {"no_proxy names other hosts", true, "example.org", true},
      {"the deployment turned the system proxy off", false, "", false},
  };
  server_.Route("/plain", CannedResponse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "hello"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ConnectProxy proxy;
    const ProxyEnvironment environment("http://127.0.0.1:" + QByteArray::number(proxy.port()), c.noProxy);
    WebRequestOptions options = Trusting();
    options.useSystemProxy = c.useSystemProxy;
    const auto client = Get("/plain", {}, options);
    EXPECT_EQ(client->status, RequestStatus::Success);
    EXPECT_EQ(client->body, "hello");
    if (c.throughProxy) {
      ASSERT_EQ(proxy.tunnels().size(), 1U);
      EXPECT_EQ(proxy.tunnels()[0].target, "127.0.0.1:" + std::to_string(server_.port()));
    } else {
      EXPECT_TRUE(proxy.tunnels().empty());
    }
  }
}

// A proxy that fails fails the request: going around it would be a request
// the company's network never allowed.
TEST_F(QtWebRequestTest, ProxyFailuresFailTheRequestAndNeverGoDirect) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const QByteArray closedPort = QByteArray::number(closed.serverPort());
  closed.close();
  testing::ConnectProxy demanding;
  demanding.RequireCredentials("ann", "pw");
  const struct {
    const char* what;
    QByteArray proxyUrl;
    int error;
  } cases[] = {
      {"nothing listens on the proxy's port", "http://127.0.0.1:" + closedPort,
       net_error::kProxyConnectionFailed},
      {"the proxy wants credentials", "http://127.0.0.1:" + QByteArray::number(demanding.port()),
       net_error::kProxyAuthRequested},
  };
  server_.Route("/plain", CannedResponse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "hello"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProxyEnvironment environment(c.proxyUrl, "");
    WebRequestOptions options = Trusting();
    options.useSystemProxy = true;
    const auto client = Get("/plain", {}, options);
    EXPECT_EQ(client->status, RequestStatus::Failed);
    EXPECT_EQ(client->error, c.error);
  }
  EXPECT_TRUE(server_.received().empty()) << "nothing may reach the server around the proxy";
}

TEST_F(QtWebRequestTest, ProxyCredentialsFromTheProxyUrlAnswerItsChallenge) {
  testing::ConnectProxy proxy;
  proxy.RequireCredentials("ann", "s3cr:t");
  const ProxyEnvironment environment("http://ann:s3cr%3At@127.0.0.1:" + QByteArray::number(proxy.port()), "");
  server_.Route("/plain", CannedResponse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "hello"));
  WebRequestOptions options = Trusting();
  options.useSystemProxy = true;
  const auto client = Get("/plain", {}, options);
  EXPECT_EQ(client->status, RequestStatus::Success);
  EXPECT_EQ(client->body, "hello");
  ASSERT_FALSE(proxy.tunnels().empty());
  EXPECT_EQ(proxy.tunnels().back().authorization,
            "Basic " + QByteArray("ann:s3cr:t").toBase64().toStdString());
}

TEST_F(QtWebRequestTest, EncodedBodyStaysAsSent) {
  // Not gzip at all: decoding it would fail the request.
  const std::string encoded = "\x1f\x8b not really compressed";
  server_.Route("/packed", CannedResponse("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                              std::to_string(encoded.size()) + "\r\n",
                                          encoded));
  const auto client = Get("/packed", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(client->status, RequestStatus::Success);
  EXPECT_EQ(client->body, encoded);
  EXPECT_EQ(HeaderValue(client->response->GetHeaderMultimap(), "Content-Encoding"), "gzip");
}

TEST_F(QtWebRequestTest, LargeBodyArrivesWholeInBoundedPieces) {
  constexpr std::int64_t size = 100 * kMiB + 7;
  CannedResponse big("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(size) + "\r\n");
  big.patternBytes = size;
  server_.Route("/big", big);
  const auto client = Get("/big");
  ASSERT_EQ(client->status, RequestStatus::Success);
  EXPECT_EQ(client->size, size);
  EXPECT_LE(client->largestPiece, kMiB);

  QCryptographicHash expected(QCryptographicHash::Sha256);
  QByteArray block(static_cast<qsizetype>(4 * kMiB), Qt::Uninitialized);
  for (std::int64_t offset = 0; offset < size; offset += block.size()) {
    const std::int64_t length = std::min<std::int64_t>(block.size(), size - offset);
    testing::PatternBody(offset, block.data(), length);
    expected.addData(QByteArrayView(block.data(), static_cast<qsizetype>(length)));
  }
  EXPECT_EQ(client->hash.result().toHex(), expected.result().toHex());
}

// A server that sends more than the shell takes: the request fails with
// Chromium's net error for it as soon as the body is known to be too long
// (at its length, or at the byte past the limit), the rest is never read,
// and the next request goes out as usual.
TEST_F(QtWebRequestTest, BodiesPastTheLimitFailWhileTheyArrive) {
  constexpr std::int64_t limit = 4 * kMiB;
  constexpr std::int64_t large = 256 * kMiB;
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
  struct Case {
    const char* path;
    std::string head;
    std::int64_t bytes;
    bool chunked;
    bool fails;
  };
  const Case cases[] = {
      {"/at-limit", ok + "Content-Length: " + std::to_string(limit) + "\r\n", limit, false, false},
      {"/chunked-at-limit", ok + "Transfer-Encoding: chunked\r\n", limit, true, false},
      {"/announced-past", ok + "Content-Length: " + std::to_string(limit + 1) + "\r\n", limit + 1, false,
       true},
      {"/announced-huge", ok + "Content-Length: " + std::to_string(large) + "\r\n", large, false, true},
      {"/chunked-past", ok + "Transfer-Encoding: chunked\r\n", large, true, true},
      {"/endless", ok + "Transfer-Encoding: chunked\r\n", std::numeric_limits<std::int64_t>::max(), true,
       true},
      {"/until-close", ok, large, false, true},
  };
  WebRequestOptions options = Trusting();
  options.maxBodyBytes = limit;
  QtWebRequestFactory factory(options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CannedResponse response(c.head);
    response.patternBytes = c.bytes;
    response.chunked = c.chunked;
    server_.Route(c.path, response);
    const auto client = Fetch(factory, std::make_shared<Request>("GET", server_.Url(c.path), HeaderMap{}));
    if (!c.fails) {
      EXPECT_EQ(client->status, RequestStatus::Success);
      EXPECT_EQ(client->size, limit);
      continue;
    }
    EXPECT_EQ(client->status, RequestStatus::Failed);
    EXPECT_EQ(client->error, net_error::kInsufficientResources);
    EXPECT_LE(client->size, limit);
    // Stopped as it came: what the server got out is what was in flight.
    EXPECT_LT(server_.PatternSentFor(c.path), limit + 32 * kMiB);
  }
  CannedResponse small("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", "ok");
  server_.Route("/after", small);
  const auto after = Fetch(factory, std::make_shared<Request>("GET", server_.Url("/after"), HeaderMap{}));
  EXPECT_EQ(after->status, RequestStatus::Success);
  EXPECT_EQ(after->body, "ok");
}

TEST_F(QtWebRequestTest, RequestLivesUntilCompletionThenLetsTheClientGo) {
  server_.Route("/plain", CannedResponse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "hello"));
  QtWebRequestFactory factory(Trusting());
  const auto client = std::make_shared<RecordingClient>();
  // The caller keeps nothing of the web request.
  const std::weak_ptr<WebRequest> request =
      factory.Create(std::make_shared<Request>("GET", server_.Url("/plain"), HeaderMap{}), client);
  EXPECT_FALSE(request.expired());
  EXPECT_EQ(client->completions, 0);  // never from inside Create
  ASSERT_TRUE(WaitUntil([&] { return client->completions > 0; }));
  EXPECT_EQ(client->body, "hello");
  EXPECT_EQ(client.use_count(), 1);
  EXPECT_TRUE(WaitUntil([&] { return request.expired(); }));
}

TEST_F(QtWebRequestTest, DestroyingTheFactoryCancelsWhatRuns) {
  CannedResponse hang;
  hang.hang = true;
  server_.Route("/hang", hang);
  auto client = std::make_shared<RecordingClient>();
  auto refused = std::make_shared<RecordingClient>();
  {
    QtWebRequestFactory factory(Trusting());
    factory.Create(std::make_shared<Request>("GET", server_.Url("/hang"), HeaderMap{}), client);
    factory.Create(std::make_shared<Request>("GET", "file:///etc/hostname", HeaderMap{}), refused);
    ASSERT_TRUE(WaitUntil([&] { return !server_.received().empty(); }));
  }
  EXPECT_EQ(client->completions, 1);
  EXPECT_EQ(client->status, RequestStatus::Canceled);
  EXPECT_EQ(client->error, net_error::kAborted);
  EXPECT_EQ(refused->completions, 1);
  EXPECT_EQ(refused->status, RequestStatus::Failed);
}

// Six requests a server never answers hold every connection opened to it,
// until they are cancelled.
TEST_F(QtWebRequestTest, CancelledRequestsFreeTheirConnections) {
  server_.Route("/plain", CannedResponse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "hello"));
  QtWebRequestFactory factory(Trusting());
  Hanging hanging = StartHanging(factory, 6);
  const auto& clients = hanging.clients;
  const auto& requests = hanging.requests;
  ASSERT_TRUE(WaitUntil([&] { return server_.ReceivedFor("/hang") == 6; }));
  for (const auto& request : requests) request->Cancel();
  EXPECT_EQ(clients.front()->completions, 0);  // never from inside Cancel
  const auto next = Fetch(factory, std::make_shared<Request>("GET", server_.Url("/plain"), HeaderMap{}));
  EXPECT_EQ(next->body, "hello");
  for (const auto& client : clients) {
    EXPECT_EQ(client->completions, 1);
    EXPECT_EQ(client->status, RequestStatus::Canceled);
  }
  requests.front()->Cancel();  // once complete: nothing more happens
  QCoreApplication::processEvents();
  EXPECT_EQ(clients.front()->completions, 1);
}

TEST_F(QtWebRequestTest, ClientErrorsGoToTheErrorHook) {
  std::vector<std::string> reported;
  host::InstallErrorHook([&](const host::UncaughtError& error) { reported.push_back(error.message); });
  server_.Route("/plain", CannedResponse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "hello"));
  QtWebRequestFactory factory(Trusting());
  auto client = std::make_shared<RecordingClient>();
  client->throwOnData = true;
  factory.Create(std::make_shared<Request>("GET", server_.Url("/plain"), HeaderMap{}), client);
  EXPECT_TRUE(WaitUntil([&] { return client->completions > 0; }));
  host::InstallErrorHook(nullptr);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.front(), "client failed on a piece");
  EXPECT_EQ(client->completions, 1);
}

// A keep-alive server that answers with a head that can't be read, or
// framing that contradicts itself. Read leniently, such an answer either
// never ends (six of them held every connection to the server for good) or
// ends early with a truncated body that looks whole; either way what
// follows on the connection can't be trusted.
TEST_F(QtWebRequestTest, UnreadableOrMisframedAnswersFailAndFreeTheirConnection) {
  std::string manyHeaders;
  for (int i = 0; i < 10000; ++i) manyHeaders += "X-Header-" + std::to_string(i) + ": v\r\n";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::string body;
    int concurrent;       // at once: six fill every connection to one server
    int error;            // kNone: the answer is accepted whole
    bool closes = false;  // the server ends the connection after the body
  };
  const Case cases[] = {
      {"10000 headers", "HTTP/1.1 200 OK\r\n" + manyHeaders + "Content-Length: 2\r\n", "ok", 6,
       net_error::kResponseHeadersTooBig},
      {"50 MB head",
       "HTTP/1.1 200 OK\r\nX-Big: " + std::string(std::size_t{50} << 20, 'a') + "\r\nContent-Length: 2\r\n",
       "ok", 1, net_error::kResponseHeadersTooBig},
      {"line without colon", "HTTP/1.1 200 OK\r\nnot a header line\r\nContent-Length: 2\r\n", "ok", 6,
       net_error::kInvalidHttpResponse},
      {"space in a name", "HTTP/1.1 200 OK\r\nX Bad: 1\r\nContent-Length: 2\r\n", "ok", 6,
       net_error::kInvalidHttpResponse},
      {"folded header line", "HTTP/1.1 200 OK\r\nX-A: 1\r\n more\r\nContent-Length: 2\r\n", "ok", 6,
       net_error::kInvalidHttpResponse},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n", "hello", 6,
       net_error::kResponseHeadersMultipleContentLength},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n", "hello", 6,
       net_error::kInvalidHttpResponse},
      {"length with a sign", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n", "hello", 6,
       net_error::kInvalidHttpResponse},
      // Read as the last chunk, it would end the body after "hello".
      {"invalid chunk size", chunked, "5\r\nhello\r\nzz\r\nmore\r\n0\r\n\r\n", 6,
       net_error::kInvalidChunkedEncoding},
      {"chunk size with 0x", chunked, "0x5\r\nhello\r\n0\r\n\r\n", 6, net_error::kInvalidChunkedEncoding},
      {"no line end after chunk data", chunked, "5\r\nhelloXX0\r\n\r\n", 6,
       net_error::kInvalidChunkedEncoding},
      {"chunked body cut by the close", chunked, "5\r\nhello\r\n3\r\nmo", 6,
       net_error::kIncompleteChunkedEncoding, true},
      // What stays readable passes.
      {"the same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n", "hello", 6,
       net_error::kNone},
      {"chunks with an extension and a trailer", chunked, "5;x=1\r\nhello\r\n0\r\nDigest: d\r\n\r\n", 6,
       net_error::kNone},
      {"no headers, no body", "HTTP/1.1 204 No Content\r\n", "", 6, net_error::kNone},
  };
  server_.Route("/good", CannedResponse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "hello"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedResponse bad(c.head, c.body);
    bad.keepOpen = !c.closes;
    server_.Route("/bad", bad);
    QtWebRequestFactory factory(Trusting());
    std::vector<std::shared_ptr<RecordingClient>> clients;
    for (int i = 0; i < c.concurrent; ++i) {
      clients.push_back(std::make_shared<RecordingClient>());
      factory.Create(std::make_shared<Request>("GET", server_.Url("/bad"), HeaderMap{}), clients.back());
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
          return std::all_of(clients.begin(), clients.end(),
                             [](const auto& client) { return client->completions > 0; });
        },
        60000))
        << "still waiting";
    for (const auto& client : clients) {
      EXPECT_EQ(client->completions, 1);
      if (c.error == net_error::kNone) {
        EXPECT_EQ(client->status, RequestStatus::Success);
        EXPECT_EQ(client->body, c.body.find("hello") != std::string::npos ? "hello" : c.body);
      } else {
        EXPECT_EQ(client->status, RequestStatus::Failed);
        EXPECT_EQ(client->error, c.error);
      }
    }
    // The same server, the same factory: the next request goes out and completes.
    const auto next = Fetch(factory, std::make_shared<Request>("GET", server_.Url("/good"), HeaderMap{}));
    EXPECT_EQ(next->status, RequestStatus::Success);
    EXPECT_EQ(next->body, "hello");
  }
}

// The server resets the connection once a request's head is in. Whether the
// request reached the server is unknown: only a method safe to repeat may go
// out again.
TEST_F(QtWebRequestTest, AConnectionResetBeforeTheAnswerRepeatsOnlyWhatIsSafeToRepeat) {
  struct Case {
    const char* method;
    std::string body;
    bool reusedConnection;  // a keep-alive connection answered one request before
    std::size_t sends;
  };
  const Case cases[] = {
      {"GET", "", false, 2},
      {"GET", "", true, 2},
      {"HEAD", "", false, 2},
      {"OPTIONS", "", false, 2},
      {"POST", "x=1", false, 1},
      {"POST", "x=1", true, 1},
      {"POST", std::string(std::size_t{4} << 20, 'b'), false, 1},
      {"POST", "", false, 1},
      {"PATCH", "{}", false, 1},
      {"PUT", "x", false, 1},
      {"DELETE", "", false, 1},
      {"DELETE", "", true, 1},
  };
  CannedResponse warm("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", "ok");
  warm.keepOpen = true;
  server_.Route("/warm", warm);
  CannedResponse reset;
  reset.reset = true;
  server_.Route("/reset", reset);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.reusedConnection ? " on a reused connection" : "") + " " +
                 std::to_string(c.body.size()));
    // A factory of its own makes every case start alike.
    QtWebRequestFactory factory(Trusting());
    if (c.reusedConnection) {
      ASSERT_EQ(Fetch(factory, std::make_shared<Request>("GET", server_.Url("/warm"), HeaderMap{}))->status,
                RequestStatus::Success);
    }
    const std::size_t before = server_.ReceivedFor("/reset");
    const auto client =
        Fetch(factory, std::make_shared<Request>(c.method, server_.Url("/reset"), HeaderMap{}, c.body));
    EXPECT_EQ(server_.ReceivedFor("/reset") - before, c.sends);
    EXPECT_EQ(client->completions, 1);
    EXPECT_EQ(client->status, RequestStatus::Failed);
    EXPECT_EQ(client->error, net_error::kConnectionClosed);
  }
}

TEST_F(QtWebRequestTest, RequestTargetGoesOutAsTheBrowserWroteIt) {
  // Characters the browser leaves unescaped, and escapes that decode to
  // nothing: encoded again or decoded, each would name another resource.
  for (const char* target : {"/a{b}|c^d`e", "/x?q=%zz&r=%&s=%7B%7d", "/%", "/p?"}) {
    SCOPED_TRACE(target);
    const auto client = Get(std::string(target) + "#fragment");
    EXPECT_EQ(client->status, RequestStatus::Success);
    EXPECT_EQ(server_.received().back().target, target);
  }
}

TEST_F(QtWebRequestTest, KeptAliveConnectionsAreReusedUnlessTheAnswerSaysOtherwise) {
  const struct {
    const char* name;
    const char* head;
    const char* body;
    std::size_t connections;  // for three requests one after the other
  } cases[] = {
      {"HTTP/1.1", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", "ok", 1},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n", "2\r\nok\r\n0\r\n\r\n", 1},
      {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n", "ok", 3},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n", "ok", 3},
      {"HTTP/1.0 kept alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n", "ok", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedResponse answer(c.head, c.body);
    answer.keepOpen = true;  // the server would go on; the client decides
    server_.Route("/kept", answer);
    const std::size_t before = server_.connections();
    QtWebRequestFactory factory(Trusting());
    for (int i = 0; i < 3; ++i) {
      const auto client = Fetch(factory, std::make_shared<Request>("GET", server_.Url("/kept"), HeaderMap{}));
      EXPECT_EQ(client->status, RequestStatus::Success);
      EXPECT_EQ(client->body, "ok");
    }
    EXPECT_EQ(server_.connections() - before, c.connections);
  }
}

// A server may close a kept-alive connection whenever it idles. A request
// written into it then is lost, and one that is not safe to repeat fails.
TEST_F(QtWebRequestTest, AnIdleConnectionTheServerClosedIsNotReused) {
  CannedResponse quiet("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", "ok");
  quiet.keepOpen = true;
  quiet.closeQuietly = true;
  server_.Route("/quiet", quiet);
  server_.Route("/plain", CannedResponse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "hello"));
  QtWebRequestFactory factory(Trusting());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Fetch(factory, std::make_shared<Request>("GET", server_.Url("/quiet"), HeaderMap{}))->status,
              RequestStatus::Success);
    ASSERT_TRUE(WaitUntil([&] { return server_.closedConnections() == server_.connections(); }));
    const auto posted =
        Fetch(factory, std::make_shared<Request>("POST", server_.Url("/plain"), HeaderMap{}, "x=1"));
    EXPECT_EQ(posted->status, RequestStatus::Success);
    EXPECT_EQ(posted->body, "hello");
  }
  EXPECT_EQ(server_.ReceivedFor("/plain"), 3U);
}

// Six requests a server never answers hold all its connections; a seventh
// waits for one of them, and a navigation goes over connections of its own.
TEST_F(QtWebRequestTest, AtMostSixConnectionsPerServerAndNavigationsHaveTheirOwn) {
  server_.Route("/page", CannedResponse("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n", "page"));
  QtWebRequestFactory factory(Trusting());
  Hanging hanging = StartHanging(factory, 8);
  const auto& clients = hanging.clients;
  const auto& requests = hanging.requests;
  ASSERT_TRUE(WaitUntil([&] { return server_.ReceivedFor("/hang") >= 6; }));
  auto navigation = std::make_shared<RecordingClient>();
  factory.Create(std::make_shared<Request>("GET", server_.Url("/page"), HeaderMap{}), navigation,
                 QtWebRequestFactory::Kind::Navigation);
  ASSERT_TRUE(WaitUntil([&] { return navigation->completions > 0; }));
  EXPECT_EQ(navigation->body, "page");
  EXPECT_EQ(server_.ReceivedFor("/hang"), 6U);

  requests.front()->Cancel();
  ASSERT_TRUE(WaitUntil([&] { return server_.ReceivedFor("/hang") >= 7; }));
  EXPECT_EQ(clients.front()->status, RequestStatus::Canceled);
  EXPECT_EQ(server_.ReceivedFor("/hang"), 7U);
  for (const auto& request : requests) request->Cancel();
  EXPECT_TRUE(WaitUntil([&] {
    return std::all_of(clients.begin(), clients.end(),
                       [](const auto& client) { return client->completions == 1; });
  }));
  EXPECT_EQ(server_.ReceivedFor("/hang"), 7U) << "the last one was cancelled while it waited";
}

TEST_F(QtWebRequestTest, WarmedConnectionsCarryTheFirstRequests) {
  server_.Route("/plain", CannedResponse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "hello"));
  QtWebRequestFactory factory(Trusting());
  factory.Warm("127.0.0.1", server_.port());
  ASSERT_TRUE(WaitUntil([&] { return server_.connections() == 2; }));
  for (const auto kind : {QtWebRequestFactory::Kind::Navigation, QtWebRequestFactory::Kind::Other}) {
    auto client = std::make_shared<RecordingClient>();
    factory.Create(std::make_shared<Request>("GET", server_.Url("/plain"), HeaderMap{}), client, kind);
    ASSERT_TRUE(WaitUntil([&] { return client->completions > 0; }));
    EXPECT_EQ(client->body, "hello");
  }
  EXPECT_EQ(server_.connections(), 2U);
}

// A connection whose answer was left half read would hand its rest to the
// next request as that one's answer.
TEST_F(QtWebRequestTest, ACancelledAnswerTakesItsConnectionAlong) {
  CannedResponse stream("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(64 * kMiB) + "\r\n");
  stream.patternBytes = 64 * kMiB;
  stream.keepOpen = true;
  server_.Route("/stream", stream);
  server_.Route("/plain", CannedResponse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "hello"));
  QtWebRequestFactory factory(Trusting());
  auto client = std::make_shared<RecordingClient>();
  const auto request =
      factory.Create(std::make_shared<Request>("GET", server_.Url("/stream"), HeaderMap{}), client);
  ASSERT_TRUE(WaitUntil([&] { return client->size > 0; }));
  request->Cancel();
  ASSERT_TRUE(WaitUntil([&] { return client->completions > 0; }));
  EXPECT_EQ(client->status, RequestStatus::Canceled);
  EXPECT_LT(client->size, 64 * kMiB);
  const auto next = Fetch(factory, std::make_shared<Request>("GET", server_.Url("/plain"), HeaderMap{}));
  EXPECT_EQ(next->body, "hello");
  EXPECT_EQ(server_.connections(), 2U);
}

// Shell code called back by a request may end the engine, and the factory
// with it, before the callback returns.
TEST_F(QtWebRequestTest, AFactoryDestroyedFromItsClientsCallbackEndsCleanly) {
  class Destroying final : public RecordingClient {
   public:
    void OnDownloadData(WebRequest& webRequest, const std::string& data) override {
      RecordingClient::OnDownloadData(webRequest, data);
      if (inData) factory.reset();
    }
    void OnRequestComplete(WebRequest& webRequest) override {
      RecordingClient::OnRequestComplete(webRequest);
      factory.reset();
    }
    std::unique_ptr<QtWebRequestFactory> factory;
    bool inData = false;
  };
  CannedResponse chunked("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n",
                         "5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n");
  chunked.keepOpen = true;
  server_.Route("/chunked", chunked);
  server_.Route("/plain", CannedResponse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "hello"));
  for (const bool inData : {true, false}) {
    for (const char* path : {"/chunked", "/plain"}) {
      SCOPED_TRACE(std::string(path) + (inData ? " in a piece" : " at completion"));
      auto client = std::make_shared<Destroying>();
      client->inData = inData;
      client->factory = std::make_unique<QtWebRequestFactory>(Trusting());
      client->factory->Create(std::make_shared<Request>("GET", server_.Url(path), HeaderMap{}), client);
      ASSERT_TRUE(WaitUntil([&] { return client->completions > 0; }));
      EXPECT_EQ(client->completions, 1);
      EXPECT_FALSE(client->factory);
      EXPECT_EQ(client->status, inData ? RequestStatus::Canceled : RequestStatus::Success);
      QCoreApplication::processEvents();
    }
  }
}

}  // namespace
}  // namespace plexo::chromium::net

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
