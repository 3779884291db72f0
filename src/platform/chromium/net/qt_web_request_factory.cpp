#include "platform/chromium/net/qt_web_request_factory.h"

#include <stdexcept>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>

#include "platform/chromium/net/connection_pool.h"
#include "platform/chromium/net/qt_web_request.h"
#include "platform/chromium/net/request_head.h"

namespace plexo::chromium::net {
namespace {

// Largest read from a socket at once.
constexpr std::size_t kReadBuffer = std::size_t{1} << 20;

QList<QSslCertificate> LoadCaFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("CA file \"" + path + "\" can't be read: " + file.errorString().toStdString());
  }
  QList<QSslCertificate> certificates = QSslCertificate::fromDevice(&file, QSsl::Pem);
  if (certificates.isEmpty()) throw std::runtime_error("CA file \"" + path + "\" holds no PEM certificate");
  return certificates;
}

// The system's authorities. Where the system keeps them in one bundle file,
// that file is read: Qt's own listing reads every file of the certificate
// directories, the bundle among them, and so parses each authority twice
// (139 ms against 54 ms here, while the first page waits).
QList<QSslCertificate> SystemCaCertificates() {
  for (const char* bundle : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
    QList<QSslCertificate> certificates = QSslCertificate::fromPath(QString::fromLatin1(bundle), QSsl::Pem);
    if (!certificates.isEmpty()) return certificates;
  }
  return QSslConfiguration::systemCaCertificates();
}

QSslConfiguration SslConfigurationFor(const WebRequestOptions& options) {
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  // Setting authorities explicitly stops Qt loading the system's on demand,
  // so they are listed too.
  const std::shared_ptr<const QList<QSslCertificate>> authorities =
      options.authorities ? options.authorities : LoadAuthorities(options);
  if (authorities) ssl.setCaCertificates(*authorities);
  ssl.setPeerVerifyMode(options.ignoreCertificateErrors ? QSslSocket::VerifyNone : QSslSocket::VerifyPeer);
  // Sessions are resumed by the next connections to the same server.
  ssl.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
  // The client speaks HTTP/1.1 only.
  ssl.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
  return ssl;
}

// The system's proxy for the URL (https_proxy, no_proxy, the desktop's
// settings, as Qt reads them), with the credentials its URL carries. A
// proxy that fails fails the request: going around it would be a request
// the company's network never allowed.
QNetworkProxy ProxyFor(const RequestTarget& target, bool useSystemProxy) {
  if (!useSystemProxy) return {QNetworkProxy::NoProxy};
  const QUrl url(QString::fromStdString((target.tls ? "https://" : "http://") + target.hostHeader + "/"));
  const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
  if (proxies.isEmpty() || proxies.front().type() == QNetworkProxy::DefaultProxy) {
    return {QNetworkProxy::NoProxy};
  }
  return proxies.front();
}

Endpoint EndpointFor(const RequestTarget& target, bool useSystemProxy) {
  return {target.tls, QString::fromStdString(target.host), static_cast<quint16>(target.port),
          ProxyFor(target, useSystemProxy)};
}

}  // namespace

std::shared_ptr<const QList<QSslCertificate>> LoadAuthorities(const WebRequestOptions& options) {
  if (options.caFile.empty()) return nullptr;
  return std::make_shared<const QList<QSslCertificate>>(SystemCaCertificates() + LoadCaFile(options.caFile));
}

struct QtWebRequestFactory::State {
  WebRequestOptions options;
  // Owns every socket and receives the requests' queued steps; goes last.
  std::unique_ptr<QObject> context = std::make_unique<QObject>();
  std::shared_ptr<ReadBuffers> buffers = std::make_shared<ReadBuffers>();
  Sessions sessions;
  std::unique_ptr<ConnectionPool> others;
  std::unique_ptr<ConnectionPool> navigations;
};

void QtWebRequestFactory::CheckOptions(const WebRequestOptions& options) {
  if (options.caFile.empty()) return;
  // Plain file reading only: Qt's TLS back end must not start before the
  // application object exists. The certificates are parsed at construction.
  QFile file(QString::fromStdString(options.caFile));
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("CA file \"" + options.caFile +
                             "\" can't be read: " + file.errorString().toStdString());
  }
  if (!file.readAll().contains("-----BEGIN CERTIFICATE-----")) {
    throw std::runtime_error("CA file \"" + options.caFile + "\" holds no PEM certificate");
  }
}

QtWebRequestFactory::QtWebRequestFactory(WebRequestOptions options) : state_(std::make_unique<State>()) {
  const QSslConfiguration ssl = SslConfigurationFor(options);
  state_->buffers->scratch.resize(kReadBuffer);
  state_->buffers->piece.reserve(kReadBuffer);
  state_->others = std::make_unique<ConnectionPool>(*state_->context, ssl, options.ignoreCertificateErrors,
                                                    state_->buffers, state_->sessions);
  state_->navigations = std::make_unique<ConnectionPool>(
      *state_->context, ssl, options.ignoreCertificateErrors, state_->buffers, state_->sessions);
  state_->options = std::move(options);
}

QtWebRequestFactory::~QtWebRequestFactory() {
  // Every client still waiting hears of the end before the pools go:
  // completions already queued are delivered, then what waits or runs is
  // cancelled.
  std::vector<std::shared_ptr<Exchange>> left = state_->others->Close();
  std::vector<std::shared_ptr<Exchange>> navigations = state_->navigations->Close();
  left.insert(left.end(), navigations.begin(), navigations.end());
  QCoreApplication::sendPostedEvents(state_->context.get(), QEvent::MetaCall);
  for (const auto& exchange : left) exchange->OnCanceled();
  state_->others.reset();
  state_->navigations.reset();
  state_->context.reset();
}

void QtWebRequestFactory::Warm(const std::string& host, int port) {
  RequestTarget target;
  target.host = host;
  target.port = port;
  target.hostHeader =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  const Endpoint endpoint = EndpointFor(target, state_->options.useSystemProxy);
  // The first page's document goes over the navigations' connections, what
  // it loads next over the others. The second handshake waits for the
  // first one's session, to resume it: two full handshakes at once on the
  // GUI thread would hold back the document.
  state_->navigations->Warm(endpoint);
  const std::shared_ptr<TlsSession>& session = state_->sessions[endpoint.Key()];
  ConnectionPool* others = state_->others.get();
  if (!endpoint.tls || !session->ticket.isEmpty()) {
    others->Warm(endpoint);
  } else {
    session->onFirstTicket = [others, endpoint] { others->Warm(endpoint); };
  }
}

std::shared_ptr<engine::WebRequest> QtWebRequestFactory::Create(
    std::shared_ptr<engine::Request> request, std::shared_ptr<engine::WebRequestClientProtocol> client,
    Kind kind) {
  if (!request || !client) throw std::invalid_argument("WebRequest::Create needs a request and a client");
  auto webRequest = std::make_shared<QtWebRequest>(std::move(request), std::move(client));
  const engine::Request& given = *webRequest->GetRequest();

  // Only the web's own schemes leave the shell.
  const std::optional<RequestTarget> target = TargetOf(given.GetUrl());
  std::optional<std::string> head = target ? RequestHeadFor(given, *target) : std::nullopt;
  if (!head) {
    webRequest->Refuse(*state_->context, engine::net_error::kFailed);
    return webRequest;
  }
  ConnectionPool& pool = kind == Kind::Navigation ? *state_->navigations : *state_->others;
  webRequest->Send(pool, *state_->context, EndpointFor(*target, state_->options.useSystemProxy),
                   std::move(*head), state_->options.maxBodyBytes);
  return webRequest;
}

}  // namespace plexo::chromium::net
