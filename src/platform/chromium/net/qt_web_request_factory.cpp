#include "platform/chromium/net/qt_web_request_factory.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>

#include "platform/chromium/net/qt_web_request.h"

namespace plexo::chromium::net {
namespace {

// Cookies belong to the browser: its Cookie header goes out as given and
// every Set-Cookie comes back, none kept or added here.
class NullCookieJar final : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  [[nodiscard]] QList<QNetworkCookie> cookiesForUrl(const QUrl& /*url*/) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>& /*cookies*/, const QUrl& /*url*/) override {
    return false;
  }
};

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
  // Requests go out as HTTP/1.1 only; a warmed connection is reused only by
  // requests whose configuration matches its own, so it offers the same.
  ssl.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
  return ssl;
}

// The system's answer for each request, asked of this manager alone: Qt's
// application-wide switch would change every other manager in the process.
class SystemProxyFactory final : public QNetworkProxyFactory {
 public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    return QNetworkProxyFactory::systemProxyForQuery(query);
  }
};

std::unique_ptr<QNetworkAccessManager> MakeManager(bool useSystemProxy) {
  auto manager = std::make_unique<QNetworkAccessManager>();
  if (useSystemProxy) {
    manager->setProxyFactory(new SystemProxyFactory);  // owned by the manager
  } else {
    manager->setProxy(QNetworkProxy::NoProxy);
  }
  manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  manager->setCookieJar(new NullCookieJar);  // owned by the manager
  manager->setStrictTransportSecurityEnabled(false);
  manager->setAutoDeleteReplies(false);
  return manager;
}

bool IsWebScheme(const QUrl& url) { return url.scheme() == "https" || url.scheme() == "http"; }

bool HasHeader(const engine::HeaderMap& headers, const char* name) {
  return std::ranges::any_of(headers, [name](const auto& entry) {
    return QByteArray::fromStdString(entry.first).compare(name, Qt::CaseInsensitive) == 0;
  });
}

QNetworkRequest NetworkRequestFor(const engine::Request& request, const QUrl& url,
                                  const QSslConfiguration& ssl) {
  QNetworkRequest out(url);
  // The manager has no cache, so every request goes out; AlwaysNetwork would
  // make Qt add Cache-Control and Pragma headers of its own.
  out.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  out.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  out.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  out.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  out.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // HTTP/1.1 only: header names and repeats reach us as the server sent them.
  out.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  out.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, false);
  out.setSslConfiguration(ssl);

  const engine::HeaderMap headers = request.GetHeaderMap();
  for (const auto& [name, value] : headers) {
    out.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
  // Without one, Qt would announce gzip itself and hand back the decoded
  // body under the server's Content-Encoding; asking for no coding keeps the
  // body and its headers in agreement.
  if (!HasHeader(headers, "Accept-Encoding")) out.setRawHeader("Accept-Encoding", "identity");
  return out;
}

// Methods whose empty body is still announced with Content-Length: 0.
bool SendsBodyLength(const QByteArray& method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

QNetworkReply* Send(QNetworkAccessManager& manager, const QNetworkRequest& out,
                    const engine::Request& request) {
  const QByteArray method = QByteArray::fromStdString(request.GetMethod());
  const std::string& body = request.GetPostData();
  if (body.empty()) {
    // Qt reads a HEAD answer as bodiless only through its own operation.
    if (method == "HEAD") return manager.head(out);
    if (method == "GET") return manager.get(out);
    if (!SendsBodyLength(method)) return manager.sendCustomRequest(out, method);
  }
  return manager.sendCustomRequest(out, method, QByteArray::fromStdString(body));
}

}  // namespace

std::shared_ptr<const QList<QSslCertificate>> LoadAuthorities(const WebRequestOptions& options) {
  if (options.caFile.empty()) return nullptr;
  return std::make_shared<const QList<QSslCertificate>>(SystemCaCertificates() + LoadCaFile(options.caFile));
}

struct QtWebRequestFactory::State {
  WebRequestOptions options;
  QSslConfiguration ssl;
  std::unique_ptr<QNetworkAccessManager> manager;
  // Made at the first navigation.
  std::unique_ptr<QNetworkAccessManager> navigations;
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
  state_->ssl = SslConfigurationFor(options);
  state_->manager = MakeManager(options.useSystemProxy);
  state_->options = std::move(options);
}

QtWebRequestFactory::~QtWebRequestFactory() {
  // Every client still waiting hears of the end before the managers go:
  // running replies are aborted, completions already queued are delivered.
  for (QNetworkAccessManager* manager : {state_->manager.get(), state_->navigations.get()}) {
    if (manager == nullptr) continue;
    for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly)) {
      reply->abort();
      QCoreApplication::sendPostedEvents(reply, QEvent::MetaCall);
    }
    QCoreApplication::sendPostedEvents(manager, QEvent::MetaCall);
  }
}

void QtWebRequestFactory::Warm(const std::string& host, int port) {
  // The first page's document goes over the navigations' connections, what
  // it loads next over the others.
  for (QNetworkAccessManager* manager : {&Navigations(), state_->manager.get()}) {
    manager->connectToHostEncrypted(QString::fromStdString(host), static_cast<quint16>(port), state_->ssl);
  }
}

QNetworkAccessManager& QtWebRequestFactory::Navigations() {
  if (!state_->navigations) state_->navigations = MakeManager(state_->options.useSystemProxy);
  return *state_->navigations;
}

std::shared_ptr<engine::WebRequest> QtWebRequestFactory::Create(
    std::shared_ptr<engine::Request> request, std::shared_ptr<engine::WebRequestClientProtocol> client,
    Kind kind) {
  if (!request || !client) throw std::invalid_argument("WebRequest::Create needs a request and a client");
  auto webRequest = std::make_shared<QtWebRequest>(std::move(request), std::move(client));
  const engine::Request& given = *webRequest->GetRequest();

  // Only the web's own schemes leave the shell: Qt would also read local
  // files and resources for file: and qrc: URLs.
  const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(given.GetUrl()));
  if (!url.isValid() || !IsWebScheme(url)) {
    webRequest->Refuse(state_->manager.get(), engine::net_error::kFailed);
    return webRequest;
  }
  // A document's own requests stay alive until the next document replaces
  // it, and the next document's request needs a connection first: on
  // connections of their own, navigations never queue behind the requests
  // of the page they leave.
  QNetworkAccessManager* manager = kind == Kind::Navigation ? &Navigations() : state_->manager.get();
  QNetworkReply* reply = Send(*manager, NetworkRequestFor(given, url, state_->ssl), given);
  webRequest->Attach(reply, state_->options.ignoreCertificateErrors);
  return webRequest;
}

}  // namespace plexo::chromium::net
