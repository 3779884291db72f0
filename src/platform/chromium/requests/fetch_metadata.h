#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/http.h"

namespace plexo::chromium {

// What the shell knows of a paused request when it re-issues it: Chromium
// adds the fetch metadata headers only in its own network stack, which the
// shell's re-issued request never passes, so the shell adds them itself, as
// Chromium would have for the same request.
struct FetchOrigin {
  std::string resourceType;  // Fetch.requestPaused's resourceType
  std::string networkType;   // Network.requestWillBeSent's type ("" unknown)
  std::string method;
  std::string url;
  // The URLs the request was redirected from, first one first.
  std::vector<std::string> redirectedFrom;
  // The document the request came from (a worker's script for a worker), ""
  // when unknown.
  std::string documentUrl;
  // Network.requestWillBeSent's initiator type ("other" for a navigation the
  // browser itself started, as the shell's own first one), "" unknown.
  std::string initiatorType;
  bool topFrame = true;
  bool userGesture = false;
};

// Sec-Fetch-Site, -Mode, -Dest, for a navigation of the user's -User, and for
// a cross-site element load -Storage-Access, as name/value pairs; none for a URL Chromium sends none to (one
// that is not potentially trustworthy: plain http to another host than the loopback). The headers the request
// already carries (Origin, Referer, Accept) tell the initiator and the mode where Chromium gives nothing
// else.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> FetchMetadata(
    const FetchOrigin& request, const engine::HeaderMap& headers);

// "same-origin", "same-site" or "cross-site" for a request from `from` (an
// origin or a URL) to `to` (a URL); sites are schemeful registrable domains,
// after the public suffix list.
[[nodiscard]] std::string SiteRelation(const std::string& from, const std::string& to);

}  // namespace plexo::chromium
