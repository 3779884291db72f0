#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/objects.h"

namespace plexo::chromium::net {

// Where a URL's request goes and what its request line names, read from the
// URL as the browser sent it (already in its canonical, encoded form): the
// path and query go out byte for byte, never decoded or encoded again, so
// `{`, `|`, `%zz` or a stray `%` reach the server as the page wrote them.
struct RequestTarget {
  bool tls = true;   // https; false for http
  std::string host;  // to connect to: a name or an address, without brackets
  int port = 443;
  std::string hostHeader;  // the URL's authority without user information
  std::string originForm;  // path and query, "/" when the URL has none
};

// nullopt for anything but an http or https URL with a host.
[[nodiscard]] std::optional<RequestTarget> TargetOf(std::string_view url);

// The request's head as it goes out: request line, Host, the browser's own
// headers unchanged, and only what HTTP needs beside them: Content-Length
// for a body (and for an empty POST, PUT or PATCH), Accept-Encoding:
// identity when the browser asked for no coding (the body then needs no
// decoding to match its headers). nullopt when the method or a header
// can't be written as a line of its own.
[[nodiscard]] std::optional<std::string> RequestHeadFor(const engine::Request& request,
                                                        const RequestTarget& target);

}  // namespace plexo::chromium::net
