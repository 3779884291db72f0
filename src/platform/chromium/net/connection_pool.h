#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QSslConfiguration>

#include "platform/chromium/net/http_connection.h"

class QObject;

namespace plexo::chromium::net {

// The connections of one kind of request, grouped by endpoint: at most six
// per endpoint, as a browser keeps, each reused while the server lets it.
// Exchanges wait in order for the first connection that is free; more
// connections open while more exchanges wait than connections are coming up.
// Endpoint key -> its TLS session.
using Sessions = std::map<std::string, std::shared_ptr<TlsSession>>;

class ConnectionPool final : private HttpConnection::Owner {
 public:
  static constexpr std::size_t kMaxPerEndpoint = 6;

  // sessions: the TLS session of each endpoint, shared with the factory's
  // other pool.
  ConnectionPool(QObject& context, const QSslConfiguration& ssl, bool ignoreCertificateErrors,
                 std::shared_ptr<ReadBuffers> buffers, Sessions& sessions);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Queues the exchange. fresh: only a connection that has carried nothing
  // before may take it (a repeat after a connection ended under it).
  void Submit(const Endpoint& endpoint, std::shared_ptr<Exchange> exchange, bool fresh);
  // Takes the exchange out wherever it is: out of the queue, or its
  // connection closed (never reused after an answer left half read).
  void Stop(const Exchange& exchange);
  // Opens a connection to the endpoint now, unless it has one.
  void Warm(const Endpoint& endpoint);

  // Closes everything; returns the exchanges still waiting or carried.
  // Nothing is sent afterwards.
  std::vector<std::shared_ptr<Exchange>> Close();
  [[nodiscard]] bool closed() const { return closed_; }

 private:
  struct Waiting {
    std::shared_ptr<Exchange> exchange;
    bool fresh = false;
  };
  struct Group {
    Endpoint endpoint;
    std::vector<std::shared_ptr<HttpConnection>> connections;
    std::deque<Waiting> queue;
    std::shared_ptr<TlsSession> session;
  };

  void OnReady(HttpConnection& connection) override;
  void OnGone(HttpConnection& connection, int error) override;
  Group& GroupFor(const Endpoint& endpoint);
  // Hands waiting exchanges to free connections, opens what is missing.
  void Pump(const std::string& key);
  void OpenConnection(Group& group);
  void Remove(Group& group, const HttpConnection& connection);

  QObject& context_;
  QSslConfiguration ssl_;
  bool ignoreCertificateErrors_;
  std::shared_ptr<ReadBuffers> buffers_;
  Sessions& sessions_;
  std::map<std::string, Group> groups_;
  bool closed_ = false;
  bool repumpQueued_ = false;
};

}  // namespace plexo::chromium::net
