#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <QtCore/qcontainerfwd.h>

#include "platform/engine/http.h"
#include "platform/engine/objects.h"
#include "platform/engine/protocols.h"

class QSslCertificate;

namespace plexo::chromium::net {

struct WebRequestOptions {
  // Accept any server certificate (the deployment's switch); off: verified.
  bool ignoreCertificateErrors = false;
  // PEM file of authorities trusted beside the system's; "" for none.
  std::string caFile;
  // Go through the proxy the system's settings name for each URL (https_proxy,
  // no_proxy and the desktop's settings); off: always direct.
  bool useSystemProxy = false;
  // The largest response body taken; a longer one fails its request with
  // net_error::kInsufficientResources as soon as it is known to be longer,
  // so a server can't make the shell hold more than this of one answer.
  std::uint64_t maxBodyBytes = std::numeric_limits<std::uint64_t>::max();
  // The authorities to verify servers with, when already loaded (see
  // LoadAuthorities); otherwise the factory loads them itself.
  std::shared_ptr<const QList<QSslCertificate>> authorities{};
};

// The authorities the options trust: the system's, plus those of caFile when
// one is named (none: Qt's own on-demand loading of the system's). Parsing the
// system's bundle takes tens of milliseconds, so the engine does it while
// Chromium starts, before the first page needs it; Qt's certificate parsing
// needs no application object. Throws as the factory's constructor does.
std::shared_ptr<const QList<QSslCertificate>> LoadAuthorities(const WebRequestOptions& options);

// Re-issues the browser's requests as they are handed over, with the shell's
// own HTTP/1.1 client over Qt Network's TLS sockets: same method, URL,
// headers and body; no redirects followed, no cache, no cookie store;
// through the system's proxy only when the options say so. Lives on the GUI
// thread (no thread of its own) and must outlive nothing: destroying it
// cancels what is still running (each client hears OnRequestComplete with
// RequestStatus::Canceled).
class QtWebRequestFactory {
 public:
  // Throws std::runtime_error naming caFile when it can't be read or holds
  // no PEM certificate.
  explicit QtWebRequestFactory(WebRequestOptions options);
  ~QtWebRequestFactory();
  // The constructor's check of the options alone, for callers that create
  // the factory later (it needs the application object) but want a bad CA
  // file reported at start. Throws as the constructor does.
  static void CheckOptions(const WebRequestOptions& options);
  QtWebRequestFactory(const QtWebRequestFactory&) = delete;
  QtWebRequestFactory& operator=(const QtWebRequestFactory&) = delete;

  // Opens TLS connections to host:port now (one for navigations, one for
  // other requests), so the first requests find the handshake done (or
  // under way). Harmless when nothing listens there.
  void Warm(const std::string& host, int port);

  // A navigation's request (a document for a frame) goes over connections
  // of its own, apart from every other request: a document's own requests
  // stay alive until the next document replaces it, and the next
  // document's request must never queue behind them.
  enum class Kind { Other, Navigation };

  // Starts the request; the client is called back later from the event loop,
  // never from inside Create. Throws std::invalid_argument for a null
  // request or client.
  std::shared_ptr<engine::WebRequest> Create(std::shared_ptr<engine::Request> request,
                                             std::shared_ptr<engine::WebRequestClientProtocol> client,
                                             Kind kind = Kind::Other);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace plexo::chromium::net
