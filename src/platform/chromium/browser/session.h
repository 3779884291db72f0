#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace plexo::chromium {

// One flattened DevTools session of a browser, and what its events told of
// the target behind it. Plain data: the browser keeps these, its pieces read
// them.
struct Session {
  enum class Kind { Page, Popup, Child };
  // A script context of the session's documents.
  struct Context {
    std::string origin;
    std::string frameId;
  };

  std::string id;
  std::string targetId;
  Kind kind = Kind::Page;
  std::string url;  // a worker's script
  std::map<std::int64_t, Context> contexts;
  std::map<std::string, std::string> frameUrls;
  std::string scriptId;  // the registered document script
  bool bound = false;
  // Chromium shows its own page in the target (its renderer crashed, or
  // an error page): nothing of the product's there.
  bool crashed = false;
  // What the top document shows or failed to show (for reloading it).
  std::string shownUrl;
};

// A browser's sessions, by id.
using Sessions = std::map<std::string, Session>;

}  // namespace plexo::chromium
