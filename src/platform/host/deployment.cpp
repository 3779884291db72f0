#include "platform/host/deployment.h"

#include <cstdlib>

#include <QUrl>

namespace plexo::host {
namespace {

std::string FromEnv(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::move(fallback);
}

}  // namespace

Deployment Deployment::BuildDefaults() {
  Deployment d;
  d.serverHost = PLEXORADIAN_DEFAULT_SERVER_HOST;
  d.ignoreCertErrors = std::string(PLEXORADIAN_DEFAULT_IGNORE_CERT_ERRORS) == "1";
  d.caFile = PLEXORADIAN_DEFAULT_CA_FILE;
  d.markerHeaderName = PLEXORADIAN_DEFAULT_MARKER_HEADER_NAME;
  d.markerHeaderValue = PLEXORADIAN_DEFAULT_MARKER_HEADER_VALUE;
  return d;
}

Deployment Deployment::FromEnvironment() {
  Deployment d = BuildDefaults();
  d.serverHost = FromEnv("PLEXORADIAN_SERVER_HOST", d.serverHost);
  d.ignoreCertErrors = FromEnv("PLEXORADIAN_IGNORE_CERT_ERRORS", d.ignoreCertErrors ? "1" : "0") == "1";
  d.caFile = FromEnv("PLEXORADIAN_CA_FILE", d.caFile);
  d.markerHeaderName = FromEnv("PLEXORADIAN_MARKER_HEADER_NAME", d.markerHeaderName);
  d.markerHeaderValue = FromEnv("PLEXORADIAN_MARKER_HEADER_VALUE", d.markerHeaderValue);
  return d;
}

std::string Deployment::StartUrl() const { return "https://" + serverHost + ":80/newSplashNav.html"; }

bool Deployment::IsServerOrigin(const std::string& url) const {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  return parsed.isValid() && parsed.scheme() == QLatin1String("https") &&
         parsed.host().compare(QString::fromStdString(serverHost), Qt::CaseInsensitive) == 0 &&
         parsed.port(443) == 80;
}

}  // namespace plexo::host
