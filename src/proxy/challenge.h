#pragma once

#include <optional>
#include <string_view>

#include "auth/digest_auth.h"

namespace plexo::proxy {

// Reads a WWW-Authenticate value the way the product's server words it:
// the value is cut at every comma; in each trimmed part the key is the text
// before the first "=" with every space removed (so the scheme word runs into
// the first parameter: "digest nonce" gives "digestnonce"), the value the text
// between the first and second "=" with every double quote removed. A later
// duplicate key wins. None when a part has no "=": the challenge is unreadable.
std::optional<auth::ChallengeRecord> ParseChallenge(std::string_view value);

}  // namespace plexo::proxy
