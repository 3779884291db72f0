#include "platform/chromium/net/http_connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include <QMetaObject>
#include <QSslSocket>

#include "platform/chromium/net/guarded.h"
#include "platform/chromium/net/reply_mapping.h"
#include "platform/engine/objects.h"

namespace plexo::chromium::net {
namespace {

// Largest piece handed to the client at once.
constexpr qint64 kMaxPiece = qint64{1} << 20;
// What the socket holds of an answer before the client has taken it.
constexpr qint64 kSocketReadBuffer = qint64{4} << 20;

}  // namespace

std::string Endpoint::Key() const {
  std::string key = tls ? "https://" : "http://";
  key += host.toStdString() + ":" + std::to_string(port);
  if (proxy.type() != QNetworkProxy::NoProxy) {
    key += " via " + std::to_string(static_cast<int>(proxy.type())) + " " + proxy.user().toStdString() + ":" +
           proxy.password().toStdString() + "@" + proxy.hostName().toStdString() + ":" +
           std::to_string(proxy.port());
  }
  return key;
}

void TlsSession::Keep(QByteArray received) {
  if (received.isEmpty()) return;
  const bool first = ticket.isEmpty();
  ticket = std::move(received);
  if (first && onFirstTicket) std::exchange(onFirstTicket, nullptr)();
}

HttpConnection::HttpConnection(Owner& owner, QObject& context, Endpoint endpoint,
                               const QSslConfiguration& ssl, bool ignoreCertificateErrors,
                               std::shared_ptr<ReadBuffers> buffers, std::shared_ptr<TlsSession> session)
    : owner_(owner),
      ownerToken_(owner.Token()),
      endpoint_(std::move(endpoint)),
      ignoreCertificateErrors_(ignoreCertificateErrors),
      buffers_(std::move(buffers)),
      session_(std::move(session)),
      socket_(new QSslSocket(&context)) {
  // Explicitly: the default would be the application's proxy setting.
  socket_->setProxy(endpoint_.proxy);
  // Unbounded by default: a server sending faster than the event loop comes
  // round would pile up in the socket. Bounded, the rest waits in the
  // kernel and TCP slows the server down.
  socket_->setReadBufferSize(kSocketReadBuffer);
  if (endpoint_.tls) {
    QSslConfiguration configuration = ssl;
    if (!session_->ticket.isEmpty()) configuration.setSessionTicket(session_->ticket);
    socket_->setSslConfiguration(configuration);
    QObject::connect(socket_, &QSslSocket::newSessionTicketReceived, socket_,
                     [this] { session_->Keep(socket_->sslConfiguration().sessionTicket()); });
  }
  QObject::connect(socket_, &QSslSocket::connected, socket_, [this] {
    // Head and body are written apart; Nagle would hold the second back.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!endpoint_.tls) Guarded([&] { OnConnected(); });
  });
  if (endpoint_.tls) {
    QObject::connect(socket_, &QSslSocket::encrypted, socket_, [this] { Guarded([&] { OnConnected(); }); });
    QObject::connect(socket_, &QSslSocket::sslErrors, socket_, [this](const QList<QSslError>& /*errors*/) {
      if (ignoreCertificateErrors_) {
        socket_->ignoreSslErrors();
      } else {
        certificateRejected_ = true;
      }
    });
  }
  QObject::connect(socket_, &QSslSocket::readyRead, socket_, [this] { Guarded([&] { OnReadable(); }); });
  QObject::connect(socket_, &QSslSocket::bytesWritten, socket_,
                   [this](qint64 bytes) { Guarded([&] { OnWritten(bytes); }); });
  QObject::connect(socket_, &QSslSocket::errorOccurred, socket_,
                   [this](QAbstractSocket::SocketError error) { Guarded([&] { OnEnded(error); }); });
  QObject::connect(socket_, &QSslSocket::disconnected, socket_,
                   [this] { Guarded([&] { OnEnded(std::nullopt); }); });
}

HttpConnection::~HttpConnection() {
  if (state_ != State::kClosed) Shut();
}

void HttpConnection::Open() {
  const auto self = shared_from_this();
  if (endpoint_.tls) {
    socket_->connectToHostEncrypted(endpoint_.host, endpoint_.port);
  } else {
    socket_->connectToHost(endpoint_.host, endpoint_.port);
  }
}

HttpConnection::Fitness HttpConnection::Check() const {
  if (state_ != State::kIdle) return Fitness::kNotNow;
  if (socket_->state() != QAbstractSocket::ConnectedState || socket_->bytesAvailable() > 0)
    return Fitness::kDead;
  const auto descriptor = static_cast<int>(socket_->socketDescriptor());
  if (descriptor < 0) return Fitness::kFit;
  char byte = 0;
  const ssize_t peeked = ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked == 0) return Fitness::kDead;
  // Over TLS the bytes may be the protocol's own (a session ticket, or the
  // close alert): the event loop tells which. Over plain HTTP they answer
  // nothing that was asked.
  if (peeked > 0) return endpoint_.tls ? Fitness::kNotNow : Fitness::kDead;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Fitness::kFit : Fitness::kDead;
}

void HttpConnection::Start(std::shared_ptr<Exchange> exchange) {
  exchange_ = std::move(exchange);
  state_ = State::kBusy;
  ++served_;
  written_ = 0;
  bodyReceived_ = 0;
  overLimit_ = false;
  parser_.emplace(exchange_->ExpectsNoBody());
  const std::string& head = exchange_->RequestHead();
  const std::string& body = exchange_->RequestBody();
  socket_->write(head.data(), static_cast<qint64>(head.size()));
  if (!body.empty()) socket_->write(body.data(), static_cast<qint64>(body.size()));
}

std::shared_ptr<Exchange> HttpConnection::Abort() {
  std::shared_ptr<Exchange> exchange = std::move(exchange_);
  // The parser stays: this may be called from a client callback that the
  // parser itself makes.
  if (state_ != State::kClosed) Shut();
  return exchange;
}

void HttpConnection::OnConnected() {
  if (state_ != State::kConnecting) return;
  const auto self = shared_from_this();
  // Up to TLS 1.2 the ticket comes with the handshake; 1.3 sends it after.
  if (endpoint_.tls) session_->Keep(socket_->sslConfiguration().sessionTicket());
  state_ = State::kIdle;
  owner_.OnReady(*this);
}

void HttpConnection::OnReadable() {
  const auto self = shared_from_this();
  if (state_ == State::kBusy) {
    // Qt's TLS socket announces every 4 KiB it decrypts, while it goes on
    // decrypting what the last read from the network brought: read once it
    // is through, in large pieces, instead of at each announcement.
    if (drainQueued_) return;
    drainQueued_ = true;
    QMetaObject::invokeMethod(
        socket_,
        [weak = weak_from_this()] {
          const std::shared_ptr<HttpConnection> connection = weak.lock();
          if (!connection) return;
          connection->drainQueued_ = false;
          Guarded([&] { connection->Drain(); });
        },
        Qt::QueuedConnection);
  } else if (state_ == State::kIdle) {
    // Bytes that answer nothing asked: whatever comes next can't be trusted.
    Shut();
    owner_.OnGone(*this, engine::net_error::kNone);
  }
}

void HttpConnection::OnWritten(qint64 bytes) {
  if (state_ != State::kBusy) return;
  written_ += bytes;
  const auto total = static_cast<std::int64_t>(exchange_->RequestBody().size());
  if (total == 0) return;
  const auto headSize = static_cast<std::int64_t>(exchange_->RequestHead().size());
  // Held for the call: the client may stop the exchange from inside it.
  const std::shared_ptr<Exchange> exchange = exchange_;
  exchange->OnUploaded(std::clamp<std::int64_t>(written_ - headSize, 0, total), total);
}

void HttpConnection::OnEnded(std::optional<int> socketError) {
  const auto self = shared_from_this();
  switch (state_) {
    case State::kClosed:
      return;
    case State::kConnecting: {
      const int error = NetErrorFor(static_cast<QAbstractSocket::SocketError>(
                                        socketError.value_or(QAbstractSocket::RemoteHostClosedError)),
                                    certificateRejected_);
      Shut();
      owner_.OnGone(*this, error);
      return;
    }
    case State::kIdle:
      Shut();
      owner_.OnGone(*this, engine::net_error::kNone);
      return;
    case State::kBusy:
      break;
  }
  // What arrived before the end is still the answer's.
  Drain();
  if (state_ != State::kBusy) return;
  if (socketError && *socketError != QAbstractSocket::RemoteHostClosedError) {
    Fail(NetErrorFor(static_cast<QAbstractSocket::SocketError>(*socketError), certificateRejected_), false);
    return;
  }
  parser_->Close();
  if (parser_->done()) {
    Finish(false);
  } else if (!parser_->started()) {
    // Qt's socket reports a reset like a close, so an empty answer can't be
    // told from a dropped connection: either way the request may not have
    // reached the server.
    Fail(engine::net_error::kConnectionClosed, true);
  } else {
    Fail(parser_->error(), false);
  }
}

void HttpConnection::Drain() {
  while (state_ == State::kBusy) {
    const qint64 available = socket_->bytesAvailable();
    if (available <= 0) return;
    const std::uint64_t direct = parser_->DirectBodyBytes();
    if (direct > 0) {
      // Body bytes go from the socket straight into the client's piece.
      const auto size = static_cast<qint64>(
          std::min<std::uint64_t>(direct, static_cast<std::uint64_t>(std::min(available, kMaxPiece))));
      std::string& piece = buffers_->piece;
      piece.resize(static_cast<std::size_t>(size));
      const qint64 got = socket_->read(piece.data(), size);
      if (got <= 0) return;
      if (!TakeBody(static_cast<std::uint64_t>(got))) {
        Fail(engine::net_error::kInsufficientResources, false);
        return;
      }
      piece.resize(static_cast<std::size_t>(got));
      parser_->SkipBody(static_cast<std::uint64_t>(got));
      const std::shared_ptr<Exchange> exchange = exchange_;  // held for the call
      exchange->OnBody(piece);
      if (state_ == State::kBusy && parser_->done()) Finish(false);
      continue;
    }
    std::vector<char>& scratch = buffers_->scratch;
    const qint64 got =
        socket_->read(scratch.data(), std::min(available, static_cast<qint64>(scratch.size())));
    if (got <= 0) return;
    const std::size_t taken =
        parser_->Feed(std::string_view(scratch.data(), static_cast<std::size_t>(got)), *this);
    if (state_ != State::kBusy) return;
    if (overLimit_) {
      // Found inside the parser's callbacks, where the parser must live on.
      Fail(engine::net_error::kInsufficientResources, false);
    } else if (parser_->failed()) {
      Fail(parser_->error(), false);
    } else if (parser_->done()) {
      Finish(taken < static_cast<std::size_t>(got));
    }
  }
}

bool HttpConnection::TakeBody(std::uint64_t size) {
  if (overLimit_ || !exchange_) return false;
  bodyReceived_ += size;
  overLimit_ = bodyReceived_ > exchange_->BodyLimit();
  return !overLimit_;
}

void HttpConnection::OnHead(ResponseHead head) {
  // A length past the limit fails before a byte of the body is read: the
  // client never makes room for it.
  if (exchange_ && head.framing == BodyFraming::kLength && head.contentLength > exchange_->BodyLimit()) {
    overLimit_ = true;
  }
  if (overLimit_) return;
  // Held for the call: the client may stop the exchange from inside it.
  if (const std::shared_ptr<Exchange> exchange = exchange_) exchange->OnHead(std::move(head));
}

void HttpConnection::OnBody(std::string_view piece) {
  if (!TakeBody(piece.size())) return;  // past the limit, or stopped by a callback before
  buffers_->piece.assign(piece);
  const std::shared_ptr<Exchange> exchange = exchange_;  // held for the call
  exchange->OnBody(buffers_->piece);
}

void HttpConnection::Finish(bool leftover) {
  // Reused only when the answer ended exactly where its framing said, the
  // request went out whole and the server lets the connection go on.
  const bool reusable = parser_->keepAlive() && !leftover && socket_->bytesAvailable() == 0 &&
                        socket_->bytesToWrite() == 0 && socket_->encryptedBytesToWrite() == 0 &&
                        socket_->state() == QAbstractSocket::ConnectedState;
  const std::shared_ptr<Exchange> exchange = std::move(exchange_);
  parser_.reset();
  if (reusable) {
    state_ = State::kIdle;
  } else {
    Shut();
  }
  exchange->OnComplete();
  if (ownerToken_.expired()) return;
  if (state_ == State::kIdle) {
    owner_.OnReady(*this);
  } else {
    owner_.OnGone(*this, engine::net_error::kNone);
  }
}

void HttpConnection::Fail(int error, bool unanswered) {
  const std::shared_ptr<Exchange> exchange = std::move(exchange_);
  parser_.reset();
  Shut();
  exchange->OnFailed(error, unanswered);
  if (!ownerToken_.expired()) owner_.OnGone(*this, engine::net_error::kNone);
}

void HttpConnection::Shut() {
  state_ = State::kClosed;
  // Nothing the socket says from here on concerns anyone.
  QObject::disconnect(socket_, nullptr, socket_, nullptr);
  socket_->abort();
  socket_->deleteLater();
}

}  // namespace plexo::chromium::net
