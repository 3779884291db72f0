#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QString>

#include "platform/chromium/net/response_parser.h"

class QObject;
class QSslSocket;

namespace plexo::chromium::net {

// Where a connection goes: the server, and the proxy that tunnels to it.
struct Endpoint {
  bool tls = true;
  QString host;
  quint16 port = 443;
  QNetworkProxy proxy{QNetworkProxy::NoProxy};

  // Connections are shared only between requests of the same key.
  [[nodiscard]] std::string Key() const;
};

// One request as a connection carries it: the bytes to write, and the
// answer's events. Each exchange hears exactly one of OnComplete, OnFailed.
class Exchange {
 public:
  virtual ~Exchange() = default;
  [[nodiscard]] virtual const std::string& RequestHead() const = 0;
  [[nodiscard]] virtual const std::string& RequestBody() const = 0;
  // The answer to a HEAD, which has no body.
  [[nodiscard]] virtual bool ExpectsNoBody() const = 0;
  // The largest body taken: a longer one fails the exchange as soon as it
  // is known to be longer (at its Content-Length, or at the byte past it).
  [[nodiscard]] virtual std::uint64_t BodyLimit() const = 0;
  virtual void OnUploaded(std::int64_t sent, std::int64_t total) = 0;
  virtual void OnHead(ResponseHead head) = 0;
  // A piece of the body; the string is the connection's, reused afterwards.
  virtual void OnBody(const std::string& piece) = 0;
  virtual void OnComplete() = 0;
  // unanswered: the connection ended after the request went out but before
  // any byte of the answer, so a request safe to repeat may go out again.
  virtual void OnFailed(int error, bool unanswered) = 0;
  // Its factory is going: nothing more will be sent or read for it.
  virtual void OnCanceled() = 0;
};

// The TLS session of one endpoint, shared by all its connections (of every
// pool): a handshake that resumes it skips the certificate chain.
struct TlsSession {
  QByteArray ticket;  // the latest one the server gave
  // Called once, when the first ticket arrives.
  std::function<void()> onFirstTicket;

  void Keep(QByteArray received);
};

// Buffers every connection of one factory reads into: all of them run on the
// GUI thread, one at a time, so one of each serves them all.
struct ReadBuffers {
  std::string piece;          // what the client is handed
  std::vector<char> scratch;  // head and framing bytes, for the parser
};

// One HTTP/1.1 connection over Qt's TLS socket (through the proxy when the
// endpoint names one), carrying one exchange at a time.
class HttpConnection : public std::enable_shared_from_this<HttpConnection>, private ResponseSink {
 public:
  class Owner {
   public:
    // Connected, or done with an exchange and fit for another.
    virtual void OnReady(HttpConnection& connection) = 0;
    // Closed. error: why it could not be opened (0 when it served or idled).
    virtual void OnGone(HttpConnection& connection, int error) = 0;
    // Expires with the owner: a client may destroy the factory from inside
    // a callback the connection makes.
    [[nodiscard]] std::weak_ptr<const int> Token() const { return token_; }

   protected:
    Owner() = default;
    ~Owner() = default;
    Owner(const Owner&) = default;
    Owner& operator=(const Owner&) = default;

   private:
    std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
  };

  // The socket is a child of context, so it never outlives the factory.
  HttpConnection(Owner& owner, QObject& context, Endpoint endpoint, const QSslConfiguration& ssl,
                 bool ignoreCertificateErrors, std::shared_ptr<ReadBuffers> buffers,
                 std::shared_ptr<TlsSession> session);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Starts connecting now: a warmed connection must not wait for the event
  // loop, which may be busy a while. Qt may report a failure from inside
  // its connect call: the owner then hears OnGone before this returns.
  void Open();

  enum class Fitness { kFit, kNotNow, kDead };
  // Whether an idle connection can take an exchange now: kDead once the
  // peer closed it (checked on the socket itself, so a close not yet
  // delivered by the event loop counts too), kNotNow while bytes no one
  // asked for wait on it.
  [[nodiscard]] Fitness Check() const;
  // Writes the exchange's request; the connection must be idle.
  void Start(std::shared_ptr<Exchange> exchange);
  // Closes at once; the exchange it carries hears nothing and is returned.
  std::shared_ptr<Exchange> Abort();

  [[nodiscard]] const Endpoint& endpoint() const { return endpoint_; }
  [[nodiscard]] bool idle() const { return state_ == State::kIdle; }
  [[nodiscard]] bool connecting() const { return state_ == State::kConnecting; }
  [[nodiscard]] bool closed() const { return state_ == State::kClosed; }
  // Has never carried a request.
  [[nodiscard]] bool fresh() const { return served_ == 0; }
  [[nodiscard]] const Exchange* exchange() const { return exchange_.get(); }

 private:
  enum class State { kConnecting, kIdle, kBusy, kClosed };

  void OnHead(ResponseHead head) override;
  void OnBody(std::string_view piece) override;
  void OnConnected();
  void OnReadable();
  void OnEnded(std::optional<int> socketError);
  void OnWritten(qint64 bytes);
  // Reads what the socket holds into the exchange.
  void Drain();
  // Counts body bytes against the exchange's limit; false once past it.
  bool TakeBody(std::uint64_t size);
  void Finish(bool leftover);
  void Fail(int error, bool unanswered);
  void Shut();

  Owner& owner_;
  std::weak_ptr<const int> ownerToken_;
  Endpoint endpoint_;
  bool ignoreCertificateErrors_;
  // Shared: a client may destroy the factory while the parser still reads
  // from them.
  std::shared_ptr<ReadBuffers> buffers_;
  std::shared_ptr<TlsSession> session_;
  QSslSocket* socket_;  // owned; a child of the factory's context
  State state_ = State::kConnecting;
  bool certificateRejected_ = false;
  bool drainQueued_ = false;
  int served_ = 0;
  std::shared_ptr<Exchange> exchange_;
  std::optional<ResponseParser> parser_;
  std::int64_t written_ = 0;
  // Body bytes of the current answer so far, and whether they (or the
  // announced length) went past the exchange's limit.
  std::uint64_t bodyReceived_ = 0;
  bool overLimit_ = false;
};

}  // namespace plexo::chromium::net
