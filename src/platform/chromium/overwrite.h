#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace plexo::chromium {

// Overwrites the text's bytes where they lie (with zeros, in a way the
// compiler keeps), then empties it: for page-given text such as the user's
// password, which would otherwise stay readable in memory let go of.
void Overwrite(std::string& text);
// The same for every text in a JSON value, keys and nested values included.
void Overwrite(nlohmann::json& value);

// Runs its work when the scope ends, however it ends (a return, a throw).
template <class Work>
class AtScopeEnd {
 public:
  explicit AtScopeEnd(Work work) : work_(std::move(work)) {}
  ~AtScopeEnd() { work_(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  Work work_;
};

}  // namespace plexo::chromium
