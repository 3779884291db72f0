/*
 * Serves canned answers over TLS on the loopback address and records the requests. Accept() wraps
 * a connection in an Exchange, which is kept after it closes so that the connection counts stay
 * right. An Exchange alternates between two states: with response_ null it gathers and parses a
 * request, with response_ set it sends the answer RouteFor() found. Socket signals drive both, so
 * the server needs a running event loop. Set a route before its request comes: an Exchange points
 * into the route map while it sends.
 */
#include "test_server.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <sys/socket.h>

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

namespace plexo::testing {
namespace {

// Pump() stops queueing at 2 MiB of unsent bytes, so an endless pattern doesn't fill the memory.
// The last piece may overshoot this by up to kWritePiece.
constexpr std::int64_t kInFlight = std::int64_t{2} << 20;
constexpr std::int64_t kWritePiece = std::int64_t{256} << 10;

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("can't read " + path.toStdString());
  return file.readAll();
}

std::string Trim(std::string text) {
  const auto notSpace = [](char c) { return c != ' ' && c != '\t'; };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
  // base() of the reverse iterator is one past the last character to keep. Text of blanks alone is
  // already empty here.
  text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
  return text;
}

}  // namespace

// Eight neighbouring bytes share one mixed x, lowest byte first: offset 10 is block 1, byte 2, so
// x is shifted by 16. A byte depends on its offset alone, so the pieces match however the body is
// split.
void PatternBody(std::int64_t offset, char* out, std::int64_t size) {
  for (std::int64_t i = 0; i < size; ++i) {
    const auto at = static_cast<std::uint64_t>(offset + i);
    std::uint64_t x = (at >> 3) * 0x9E3779B97F4A7C15ULL;
    x ^= x >> 29;
    out[i] = static_cast<char>(x >> ((at & 7U) * 8U));
  }
}

// One connection: reads a request, writes the canned answer, and either
// closes or, for a keep-alive answer, reads the next request.
class TestServer::Exchange {
 public:
  Exchange(TestServer& server, QSslSocket* socket) : server_(server), socket_(socket) {
    QObject::connect(socket_, &QSslSocket::readyRead, socket_, [this] { OnReadyRead(); });
    QObject::connect(socket_, &QSslSocket::encryptedBytesWritten, socket_, [this] { Pump(); });
    // Bytes that came before the connect above have had their signal already.
    OnReadyRead();
  }
  ~Exchange() { delete socket_; }
  [[nodiscard]] bool closed() const { return closed_; }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

 private:
  void OnReadyRead() {
    buffer_ += socket_->readAll().toStdString();
    // While an answer is going out, new bytes just wait in buffer_; Pump() calls back here when it
    // is done.
    while (response_ == nullptr && !closed_) {
      if (!request_) ParseHead();
      if (!request_) return;
      if (server_.RouteFor(request_->target).reset) {
        // Before the body is in: a sender still writing it sees the reset too.
        server_.received_.push_back(*request_);
        Answer(server_.RouteFor(request_->target));
        return;
      }
      // request_ keeps the parsed head until the body is complete, so body bytes aren't parsed as
      // a head. Without a Content-Length the body counts as empty.
      if (buffer_.size() < contentLength_) return;
      request_->body = buffer_.substr(0, contentLength_);
      buffer_.erase(0, contentLength_);
      server_.received_.push_back(*request_);
      target_ = request_->target;
      request_.reset();
      contentLength_ = 0;
      Answer(server_.RouteFor(target_));
    }
  }

  void ParseHead() {
    const std::size_t end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) return;
    ReceivedRequest request;
    std::size_t lineStart = buffer_.find("\r\n");
    const std::string requestLine = buffer_.substr(0, lineStart);
    const std::size_t space1 = requestLine.find(' ');
    const std::size_t space2 = requestLine.find(' ', space1 + 1);
    request.method = requestLine.substr(0, space1);
    request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    // lineStart is the CRLF before the header to read. In "GET / HTTP/1.1", "A: b" and the blank
    // line, it goes from 14 to 20, which is end, and the loop stops.
    while (lineStart < end) {
      const std::size_t next = buffer_.find("\r\n", lineStart + 2);
      const std::string line = buffer_.substr(lineStart + 2, next - lineStart - 2);
      const std::size_t colon = line.find(':');
      request.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
      if (line.substr(0, colon) == "Content-Length")
        contentLength_ = std::stoul(Trim(line.substr(colon + 1)));
      lineStart = next;
    }
    buffer_.erase(0, end + 4);
    request_ = std::move(request);
  }

  void Answer(const CannedResponse& response) {
    response_ = &response;
    sent_ = 0;
    // response_ stays set, so the connection stays open and later requests are left unparsed.
    if (response.hang) return;
    if (response.reset) {
      // No lingering: closing then sends RST instead of FIN.
      const linger noLinger{1, 0};
      ::setsockopt(static_cast<int>(socket_->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger,
                   sizeof noLinger);
      Close(true);
      return;
    }
    const std::string start = response.head + (response.keepOpen ? "" : "Connection: close\r\n") + "\r\n";
    socket_->write(start.data(), static_cast<qint64>(start.size()));
    auto body = static_cast<std::int64_t>(response.body.size());
    if (response.closeAfter >= 0) body = std::min(body, response.closeAfter);
    socket_->write(response.body.data(), body);
    Pump();
  }

  // Streams the pattern a little ahead of what the peer has taken.
  void Pump() {
    if (response_ == nullptr || response_->hang || closed_) return;
    std::int64_t limit = response_->patternBytes;
    // closeAfter counts body and pattern together: with a body of 100 and closeAfter 150, Answer()
    // wrote the 100 and 50 of the pattern remain.
    if (response_->closeAfter >= 0) {
      limit =
          std::min(limit, std::max<std::int64_t>(
                              0, response_->closeAfter - static_cast<std::int64_t>(response_->body.size())));
    }
    // Counts both plain bytes still to be encrypted and encrypted ones still to be sent.
    // encryptedBytesWritten resumes the loop as they drain.
    while (sent_ < limit && socket_->bytesToWrite() + socket_->encryptedBytesToWrite() < kInFlight) {
      const std::int64_t size = std::min(kWritePiece, limit - sent_);
      QByteArray piece(static_cast<qsizetype>(size), Qt::Uninitialized);
      PatternBody(sent_, piece.data(), size);
      // The chunk size is in hex: a full piece of 262144 bytes is announced as 40000.
      if (response_->chunked) piece = QByteArray::number(size, 16) + "\r\n" + piece + "\r\n";
      socket_->write(piece);
      sent_ += size;
      server_.patternSent_[target_] += size;
    }
    if (sent_ < limit) return;
    // A body cut short by closeAfter gets no last chunk, so the client can tell it is incomplete.
    if (response_->chunked && response_->closeAfter < 0) socket_->write("0\r\n\r\n");
    if (response_->closeAfter >= 0) {
      // abort() drops what is still queued, so hand over first what the system takes at once.
      socket_->flush();
      Close(true);
    } else if (response_->keepOpen && !response_->closeQuietly) {
      // Cleared first, as OnReadyRead() parses nothing while it is set.
      response_ = nullptr;
      OnReadyRead();  // a request that came meanwhile
    } else {
      Close(false);
    }
  }

  void Close(bool abort) {
    closed_ = true;
    if (abort) {
      socket_->abort();
    } else {
      // Unlike abort(), this lets the queued bytes go out before closing.
      socket_->disconnectFromHost();
    }
  }

  TestServer& server_;
  QSslSocket* socket_;
  std::string buffer_;
  std::optional<ReceivedRequest> request_;
  std::size_t contentLength_ = 0;
  std::string target_;  // of the answer being sent
  bool closed_ = false;
  // Points into routes_ or at the static 404 answer; null between answers.
  const CannedResponse* response_ = nullptr;
  std::int64_t sent_ = 0;
};

TestServer::TestServer(const QString& certFile, const QString& keyFile, quint16 port) {
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.setLocalCertificate(QSslCertificate(ReadAll(certFile), QSsl::Pem));
  ssl.setPrivateKey(QSslKey(ReadAll(keyFile), QSsl::Ec, QSsl::Pem));
  ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
  server_.setSslConfiguration(ssl);
  QObject::connect(&server_, &QSslServer::pendingConnectionAvailable, this, [this] { Accept(); });
  if (!server_.listen(QHostAddress::LocalHost, port)) throw std::runtime_error("test server can't listen");
}

// Members go in reverse order, so exchanges_ deletes its sockets before server_, their parent,
// would.
TestServer::~TestServer() = default;

std::string TestServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port()) + path;
}

void TestServer::Accept() {
  // Takes every connection waiting, not just one per signal. QSslServer hands out its QSslSockets
  // as the base type, hence the cast.
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    exchanges_.push_back(std::make_unique<Exchange>(*this, static_cast<QSslSocket*>(socket)));
  }
}

std::size_t TestServer::ReceivedFor(const std::string& target) const {
  return static_cast<std::size_t>(std::count_if(
      received_.begin(), received_.end(), [&](const ReceivedRequest& r) { return r.target == target; }));
}

std::int64_t TestServer::PatternSentFor(const std::string& target) const {
  const auto found = patternSent_.find(target);
  return found == patternSent_.end() ? 0 : found->second;
}

std::size_t TestServer::closedConnections() const {
  return static_cast<std::size_t>(std::count_if(exchanges_.begin(), exchanges_.end(),
                                                [](const auto& exchange) { return exchange->closed(); }));
}

const CannedResponse& TestServer::RouteFor(const std::string& target) const {
  // Static, because an Exchange keeps a pointer to it after this returns.
  static const CannedResponse notFound("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n");
  const auto found = routes_.find(target);
  return found == routes_.end() ? notFound : found->second;
}

}  // namespace plexo::testing
