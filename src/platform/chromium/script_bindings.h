#pragma once

#include <cstdint>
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
  // the binding `channel` out of the page's reach and installs the promise
  // settler under `settler`.
  [[nodiscard]] std::string DocumentScript(const std::string& channel, const std::string& settler) const;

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

// The expression that settles call `id` in the page: resolved with `value`
// or rejected with an Error carrying `errorText`.
std::string SettleExpression(const std::string& settler, std::int64_t id, bool ok,
                             const engine::JsValue& value, const std::string& errorText);

}  // namespace plexo::chromium
