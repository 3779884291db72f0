#pragma once

#include <string>

namespace plexo::host {

// Values agreed with the product's server for one deployment. Each has a build
// default; an environment variable of the same name overrides it at start.
struct Deployment {
  std::string serverHost;         // PLEXORADIAN_SERVER_HOST
  bool ignoreCertErrors = false;  // PLEXORADIAN_IGNORE_CERT_ERRORS ("1": on)
  std::string caFile;             // PLEXORADIAN_CA_FILE ("" : none)
  std::string markerHeaderName;   // PLEXORADIAN_MARKER_HEADER_NAME
  std::string markerHeaderValue;  // PLEXORADIAN_MARKER_HEADER_VALUE

  // The build defaults, overridden by the process environment.
  static Deployment FromEnvironment();
  // The build defaults alone.
  static Deployment BuildDefaults();

  // https://<serverHost>:80/newSplashNav.html
  [[nodiscard]] std::string StartUrl() const;
  // True when the URL's scheme is https, its host the server host (letter case
  // ignored) and its port 80: the only origin credentials go to.
  [[nodiscard]] bool IsServerOrigin(const std::string& url) const;
};

}  // namespace plexo::host
