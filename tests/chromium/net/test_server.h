#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QSslServer>

namespace plexo::testing {

// One answer the server gives for a path.
struct CannedResponse {
  CannedResponse() = default;
  explicit CannedResponse(std::string statusAndHeaders, std::string content = {})
      : head(std::move(statusAndHeaders)), body(std::move(content)) {}

  std::string head;               // status line and header lines, each ending in CRLF
  std::string body;               // sent after the blank line
  std::int64_t patternBytes = 0;  // then this many bytes of PatternBody, streamed
  // The pattern goes out in chunks (the head must say chunked), ended by the
  // last chunk; a patternBytes no one waits for makes an endless body.
  bool chunked = false;
  std::int64_t closeAfter = -1;  // >= 0: drop the connection after that many body bytes
  bool hang = false;             // never answer
  // Answer as a keep-alive server does: no "Connection: close" added, the
  // connection left open for the next request.
  bool keepOpen = false;
  // With keepOpen: close the connection once the answer is out, as a server
  // does with a keep-alive connection it no longer wants, announcing nothing.
  bool closeQuietly = false;
  // Reset the connection (RST) as soon as the request's head is in, before
  // its body, answering nothing.
  bool reset = false;
};

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;
};

// The bytes of a long body both ends can make without holding it: block
// number and a counter mixed, so a lost or repeated piece changes the hash.
void PatternBody(std::int64_t offset, char* out, std::int64_t size);

// HTTPS on 127.0.0.1, HTTP/1.1. A connection serves requests one after the
// other until an answer closes it. Answers unknown paths with 404. The head
// is written as given, so a route can answer with anything a broken server
// might send.
class TestServer : public QObject {
 public:
  // port 0: any free one.
  TestServer(const QString& certFile, const QString& keyFile, quint16 port = 0);
  ~TestServer() override;

  void Route(const std::string& path, CannedResponse response) { routes_[path] = std::move(response); }
  [[nodiscard]] quint16 port() const { return server_.serverPort(); }
  [[nodiscard]] std::string Url(const std::string& path) const;
  [[nodiscard]] const std::vector<ReceivedRequest>& received() const { return received_; }
  // Requests received for one target.
  [[nodiscard]] std::size_t ReceivedFor(const std::string& target) const;
  // Connections accepted so far.
  [[nodiscard]] std::size_t connections() const { return exchanges_.size(); }
  // Connections this end has closed.
  [[nodiscard]] std::size_t closedConnections() const;
  // Pattern bytes written for one target so far, over all its answers.
  [[nodiscard]] std::int64_t PatternSentFor(const std::string& target) const;

 private:
  class Exchange;
  void Accept();
  [[nodiscard]] const CannedResponse& RouteFor(const std::string& target) const;

  QSslServer server_;
  std::map<std::string, CannedResponse> routes_;
  std::vector<ReceivedRequest> received_;
  std::vector<std::unique_ptr<Exchange>> exchanges_;
  std::map<std::string, std::int64_t> patternSent_;
};

}  // namespace plexo::testing
