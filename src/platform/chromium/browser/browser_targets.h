#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/chromium/engine_core.h"

namespace plexo::chromium {

class ChromiumBrowser;

// The engine's browsers and Chromium's targets: which page target a new
// browser opens, which browser an event, a detachment or a newly attached
// page (a popup, a shared worker) belongs to, and what becomes of a page
// that belongs to none.
class BrowserTargets {
 public:
  explicit BrowserTargets(std::shared_ptr<EngineCore> core) : core_(std::move(core)) {}

  // A browser on a page target of its own (the blank first page Chromium
  // starts with, then new ones), opened and loading `navigateUrl` soon.
  std::shared_ptr<ChromiumBrowser> Create(std::optional<std::intptr_t> parentHandle,
                                          const std::string& navigateUrl);
  // An event of one of the browsers' sessions.
  void OnSessionEvent(const std::string& sessionId, const nlohmann::json& message);
  // Target.attachedToTarget of the browser as a whole.
  void OnAttached(const nlohmann::json& params);
  void OnDetached(const std::string& sessionId);
  // A target made or changed (Target.targetCreated, targetInfoChanged).
  void OnTargetInfo(const nlohmann::json& info);
  // One message-loop step of every browser; closed ones are let go.
  // `stopped` says when the engine takes no more work meanwhile.
  void Step(const std::function<bool()>& stopped);
  // Every browser is abandoned and let go.
  void AbandonAll();

  [[nodiscard]] bool empty() const { return browsers_.empty(); }
  // The open browser hosted in the native window, if any.
  [[nodiscard]] std::shared_ptr<ChromiumBrowser> In(std::intptr_t windowHandle) const;
  // The newest open browser, if any.
  [[nodiscard]] std::shared_ptr<ChromiumBrowser> Newest() const;

 private:
  std::string TakePage();

  std::shared_ptr<EngineCore> core_;
  std::vector<std::shared_ptr<ChromiumBrowser>> browsers_;
  // Pages this engine created: their automatic attachment is not a popup.
  std::vector<std::string> ownTargets_;
  bool initialPageTaken_ = false;
};

}  // namespace plexo::chromium
