#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <string>

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>

#include "digest_check.h"
#include "http_request.h"
#include "identity.h"
#include "site.h"
#include "users.h"

namespace plexo::demo {

struct ServerOptions {
  QHostAddress address{QHostAddress::LocalHost};
  quint16 port = 80;
  std::string realm = "Plexoradian";
  std::string markerName = "shell";
  std::string markerValue = "plexo";
};

// The product's web server as the shell meets it: HTTPS, a Digest challenge
// for every request that lacks the shell's valid Authorization or its
// marker header, the web app's files for those that have both, and one log
// line per request on the log stream.
//
// No client holds up another: a connection that has not finished its TLS
// handshake, or a request it started, within a few seconds is closed; one
// whose answers pile up unread is no longer read from until they have gone
// out; and when too many are open, the one quiet the longest makes room.
class DemoServer : public QObject {
 public:
  DemoServer(ServerOptions options, const Identity& identity, Users users, Site site, std::FILE* log);
  ~DemoServer() override;
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  // Throws std::runtime_error with the reason (port in use, no permission).
  void Listen();
  [[nodiscard]] quint16 port() const { return server_.serverPort(); }
  [[nodiscard]] const Challenge& challenge() const { return challenge_; }

  // What the server answers to one request, and the log line it writes.
  struct Outcome {
    Reply reply;
    std::string logLine;
  };
  [[nodiscard]] Outcome Answer(const HttpRequest& request) const;

  // A TLS handshake, and a request from its first byte to its last, must be
  // done within this.
  static constexpr int kRequestMs = 5'000;
  // A connection with nothing under way is closed after this.
  static constexpr int kIdleMs = 60'000;
  // Answers written but not yet taken by the client, beyond which no more
  // of its requests are read.
  static constexpr std::int64_t kMaxUnsent = std::int64_t{256} << 10;
  // Open connections at most.
  static constexpr std::size_t kMaxConnections = 512;

 private:
  class Connection;
  // Hands each accepted socket over at once: QSslServer would hold it among
  // its pending connections until the handshake is done, and stop
  // accepting at all once 30 clients stay silent.
  class Listener final : public QTcpServer {
   public:
    std::function<void(qintptr)> onIncoming;

   protected:
    void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
  };
  void Accept(qintptr descriptor);
  void Forget(Connection* connection);

  ServerOptions options_;
  Users users_;
  Site site_;
  Challenge challenge_;
  std::FILE* log_;
  QSslConfiguration tls_;
  Listener server_;
  // Open connections, the most recently active last.
  std::list<Connection*> connections_;
};

}  // namespace plexo::demo
