#include "platform/chromium/requests/fetch_metadata.h"

#include <libpsl.h>

#include <QHostAddress>
#include <QUrl>

#include <algorithm>
#include <cctype>

namespace plexo::chromium {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

const std::string* Header(const engine::HeaderMap& headers, const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (Lower(key) == name) return &value;
  }
  return nullptr;
}

struct Origin {
  std::string scheme;
  std::string host;
  int port = -1;
  [[nodiscard]] bool opaque() const { return scheme.empty() || host.empty(); }
  [[nodiscard]] bool operator==(const Origin& other) const {
    return !opaque() && scheme == other.scheme && host == other.host && port == other.port;
  }
};

int DefaultPort(const std::string& scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  return -1;
}

// The origin of a URL (or of a serialised origin); "null", about:, data:
// and the like are opaque.
Origin OriginOf(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url));
  Origin origin;
  if (!parsed.isValid()) return origin;
  origin.scheme = parsed.scheme().toLower().toStdString();
  if (origin.scheme != "http" && origin.scheme != "https" && origin.scheme != "ws" &&
      origin.scheme != "wss") {
    return {};
  }
  origin.host = QUrl::toAce(parsed.host()).toStdString();
  if (origin.host.empty()) origin.host = Lower(parsed.host().toStdString());
  origin.port = parsed.port(DefaultPort(origin.scheme));
  return origin;
}

// The registrable domain ("eTLD+1"); the host itself for an address, for a
// name without one (localhost) and for one the list does not know.
std::string SiteHost(const std::string& host) {
  QHostAddress address;
  if (address.setAddress(QString::fromStdString(host))) return host;
  const psl_ctx_t* list = psl_builtin();  // the list built into the library, never freed
  const char* domain = list == nullptr ? nullptr : psl_registrable_domain(list, host.c_str());
  return domain == nullptr ? host : std::string(domain);
}

bool SameSite(const Origin& a, const Origin& b) {
  if (a.opaque() || b.opaque()) return false;
  const auto secure = [](const std::string& scheme) { return scheme == "https" || scheme == "wss"; };
  return secure(a.scheme) == secure(b.scheme) && SiteHost(a.host) == SiteHost(b.host);
}

int Rank(const std::string& relation) {
  if (relation == "same-origin") return 0;
  if (relation == "same-site") return 1;
  return 2;
}

// Chromium sends fetch metadata only to potentially trustworthy URLs.
bool Trustworthy(const std::string& url) {
  const Origin origin = OriginOf(url);
  if (origin.scheme == "https" || origin.scheme == "wss") return true;
  if (origin.host == "localhost" || (origin.host.size() > 10 && origin.host.ends_with(".localhost")))
    return true;
  QHostAddress address;
  return address.setAddress(QString::fromStdString(origin.host)) && address.isLoopback();
}

bool IsNavigation(const FetchOrigin& request) { return request.resourceType == "Document"; }

std::string Destination(const FetchOrigin& request, const engine::HeaderMap& headers) {
  const std::string& type = request.resourceType;
  if (IsNavigation(request)) return request.topFrame ? "document" : "iframe";
  if (const std::string* worker = Header(headers, "service-worker");
      worker != nullptr && *worker == "script") {
    return "serviceworker";
  }
  if (type == "Image") return "image";
  if (type == "Stylesheet") return "style";
  if (type == "Script") return "script";
  if (type == "Font") return "font";
  if (type == "Media") return "video";  // audio and video look alike here
  if (type == "TextTrack") return "track";
  if (type == "Manifest") return "manifest";
  if (type == "CSPViolationReport") return "report";
  if (type == "Other") {
    // The favicon: an image Chromium's page loader asks for itself.
    const std::string* accept = Header(headers, "accept");
    if (accept != nullptr && accept->starts_with("image/")) return "image";
  }
  return "empty";
}

std::string Mode(const FetchOrigin& request, const engine::HeaderMap& headers, bool crossOrigin) {
  const std::string& type = request.resourceType;
  if (IsNavigation(request)) return "navigate";
  if (const std::string* worker = Header(headers, "service-worker");
      worker != nullptr && *worker == "script") {
    return "same-origin";
  }
  const bool simpleMethod = request.method == "GET" || request.method == "HEAD";
  const bool hasOrigin = Header(headers, "origin") != nullptr;
  if (type == "XHR" || type == "Fetch") {
    // XMLHttpRequest is always cors; fetch() too unless the page asked for
    // no-cors, which shows as a cross-origin GET without an Origin header.
    if (request.networkType != "XHR" && crossOrigin && simpleMethod && !hasOrigin) return "no-cors";
    return "cors";
  }
  if (type == "EventSource" || type == "Font" || type == "Manifest" || type == "Preflight") return "cors";
  // Elements load no-cors unless they ask for cors (crossorigin, module
  // scripts), which names the origin on a cross-origin GET.
  if (simpleMethod && hasOrigin && crossOrigin) return "cors";
  return "no-cors";
}

// Where the request comes from, for its site: none for a navigation the
// browser started itself.
std::optional<std::string> Initiator(const FetchOrigin& request, const engine::HeaderMap& headers) {
  const std::string* origin = Header(headers, "origin");
  if (origin != nullptr) return *origin;
  const std::string* referer = Header(headers, "referer");
  if (IsNavigation(request)) {
    if (referer != nullptr && !referer->empty()) return *referer;
    // No origin, no referrer: the browser's own navigation, unless a
    // script or the parser of a document started it.
    if (request.initiatorType.empty() || request.initiatorType == "other") return std::nullopt;
    return request.documentUrl.empty() ? std::string("null") : request.documentUrl;
  }
  if (!request.documentUrl.empty() && !OriginOf(request.documentUrl).opaque()) return request.documentUrl;
  if (referer != nullptr && !referer->empty()) return *referer;
  return std::string("null");
}

}  // namespace

std::string SiteRelation(const std::string& from, const std::string& to) {
  const Origin a = OriginOf(from);
  const Origin b = OriginOf(to);
  if (a == b) return "same-origin";
  return SameSite(a, b) ? "same-site" : "cross-site";
}

std::vector<std::pair<std::string, std::string>> FetchMetadata(const FetchOrigin& request,
                                                               const engine::HeaderMap& headers) {
  if (!Trustworthy(request.url)) return {};
  const std::optional<std::string> initiator = Initiator(request, headers);
  std::string site = "none";
  if (initiator) {
    // The least related of every URL on the way, redirects included.
    site = SiteRelation(*initiator, request.url);
    for (const std::string& earlier : request.redirectedFrom) {
      const std::string relation = SiteRelation(*initiator, earlier);
      if (Rank(relation) > Rank(site)) site = relation;
    }
  }
  const bool crossOrigin = !initiator || SiteRelation(*initiator, request.url) != "same-origin";
  const std::string mode = Mode(request, headers, crossOrigin);
  std::vector<std::pair<std::string, std::string>> metadata = {
      {"Sec-Fetch-Site", site},
      {"Sec-Fetch-Mode", mode},
      {"Sec-Fetch-Dest", Destination(request, headers)},
  };
  // A navigation the browser started itself (the shell's start page, as a
  // typed address) counts as the user's, like one a click started.
  if (IsNavigation(request) && (request.userGesture || !initiator))
    metadata.emplace_back("Sec-Fetch-User", "?1");
  // A cross-site element load carries cookies; no page of the shell's ever
  // holds storage access, so it is "none" as in Chromium without a grant.
  if (site == "cross-site" && mode == "no-cors") metadata.emplace_back("Sec-Fetch-Storage-Access", "none");
  return metadata;
}

}  // namespace plexo::chromium
