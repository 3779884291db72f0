#pragma once

#include <string>

namespace plexo::chromium {

// Seconds between two attempts of the unreachable page to load its URL again.
inline constexpr int kUnreachableRetrySeconds = 3;

// Why a request never reached the server, in words a user can act on
// ("the server's host name is unknown", "the server's certificate is not
// trusted", ...).
[[nodiscard]] std::string UnreachableCause(int netError);

// The shell's own page shown in place of a document the server did not
// answer: names the server and the cause, and loads its own URL again every
// kUnreachableRetrySeconds, so that the page the user asked for appears as
// soon as the server answers. Nothing of the page comes from the network.
[[nodiscard]] std::string UnreachablePage(const std::string& serverHost, const std::string& url,
                                          int netError);

}  // namespace plexo::chromium
