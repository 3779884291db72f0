#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace plexo::chromium {

// Parses JSON text inside its own buffer: escapes are decoded where the
// text lies, and each string is copied once, into its value. The text's
// bytes then exist only in `text` (the caller's to overwrite) and in the
// value returned, never in a parser's buffer that is let go unseen, as
// nlohmann's lexer keeps them. For text that carries the user's password.
// None when the text is not one JSON value (ill-formed UTF-8 included).
std::optional<nlohmann::json> ParseJsonInPlace(std::string& text);

}  // namespace plexo::chromium
