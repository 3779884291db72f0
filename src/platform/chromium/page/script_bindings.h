#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/objects.h"

namespace plexo::chromium {

// The names offered to page script. Every name becomes a global of the page
// whose calls travel as JSON over a private binding channel and come back as
// the settlement of a promise. Changes reach the next document the browser
// loads: the browser re-registers its script when `version` moves.
class ScriptBindings final : public engine::JavascriptBindings {
 public:
  ScriptBindings(bool bindToFrames, bool bindToPopups)
      : bindToFrames_(bindToFrames), bindToPopups_(bindToPopups) {}

  void SetFunction(const std::string& name, engine::JsFunction function) override;
  void SetObject(const std::string& name, engine::JsObject& object) override;
  void SetObject(const std::string& name, const engine::JsValue& value) override;
  [[nodiscard]] bool bindToFrames() const override { return bindToFrames_; }
  [[nodiscard]] bool bindToPopups() const override { return bindToPopups_; }

  // Runs the named function (method empty) or the named object's method.
  // Throws engine::ScriptError for a name or method that is not bound.
  engine::JsValue Invoke(const std::string& name, const std::string& method, const engine::JsArgs& args);

  // Script run in every new document before the page's own scripts. It takes
  // the binding `channel` out of the page's reach and, in a document of
  // `origin` (as Chromium serialises it, "https://host:port") only, installs
  // the promise settler under `settler` and the bound names.
  [[nodiscard]] std::string DocumentScript(const std::string& channel, const std::string& settler,
                                           const std::string& origin) const;

  [[nodiscard]] std::uint64_t version() const { return version_; }

 private:
  void Forget(const std::string& name);

  bool bindToFrames_;
  bool bindToPopups_;
  std::vector<std::pair<std::string, engine::JsFunction>> functions_;
  std::vector<std::pair<std::string, engine::JsObject*>> objects_;
  std::vector<std::pair<std::string, engine::JsValue>> values_;
  std::uint64_t version_ = 0;
};

// One call as the page's side of the bindings posts it.
struct BindingCall {
  std::int64_t id = 0;
  std::string name;
  std::string method;  // empty for a function
  engine::JsArgs args;
  // Set when the call can't be made as posted: the page's promise is
  // rejected with this instead.
  std::string refusal;
};

// Reads a posted payload. None when it is no call of ours (no numeric id):
// there is no promise to settle then. Text the page holds may have no UTF-8
// form (a lone UTF-16 surrogate, which JSON.stringify writes as an escape);
// such a call is still read far enough to be refused.
[[nodiscard]] std::optional<BindingCall> DecodeBindingCall(const std::string& payload);

// The expression that settles call `id` in the page: resolved with `value`
// or rejected with an Error carrying `errorText`.
std::string SettleExpression(const std::string& settler, std::int64_t id, bool ok,
                             const engine::JsValue& value, const std::string& errorText);

}  // namespace plexo::chromium
