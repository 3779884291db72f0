#include "platform/chromium/browser/browser_targets.h"

#include <algorithm>
#include <utility>

#include "platform/chromium/browser/chromium_browser.h"
#include "platform/chromium/json_text.h"

namespace plexo::chromium {

using nlohmann::json;

std::string BrowserTargets::TakePage() {
  DevToolsClient& client = core_->client();
  if (!initialPageTaken_) {
    initialPageTaken_ = true;
    const json targets = client.Call("Target.getTargets", json::object());
    for (const json& target : targets.value("targetInfos", json::array())) {
      if (Text(target, "type") == "page") return Text(target, "targetId");
    }
  }
  const json created = client.Call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}});
  std::string targetId = Text(created, "targetId");
  ownTargets_.push_back(targetId);
  return targetId;
}

std::shared_ptr<ChromiumBrowser> BrowserTargets::Create(std::optional<std::intptr_t> parentHandle,
                                                        const std::string& navigateUrl) {
  auto browser = std::make_shared<ChromiumBrowser>(core_, TakePage(), parentHandle);
  browser->Open(navigateUrl);
  browsers_.push_back(browser);
  return browser;
}

void BrowserTargets::OnSessionEvent(const std::string& sessionId, const json& message) {
  // Found first, called after: the shell code it calls may add browsers.
  const auto owner = std::find_if(browsers_.begin(), browsers_.end(),
                                  [&](const auto& browser) { return browser->OwnsSession(sessionId); });
  if (owner == browsers_.end()) return;
  const std::shared_ptr<ChromiumBrowser> browser = *owner;
  browser->OnEvent(message);
}

void BrowserTargets::OnTargetInfo(const json& info) {
  // Chromium's developer tools, which a page's F12 or Ctrl+Shift+I opens
  // when the page leaves the key alone: the shell never shows them, and
  // open out of sight they would take keys meant for the page (its F5
  // reloaded nothing then). Closed as soon as they appear.
  if (Text(info, "url").rfind("devtools://", 0) != 0) return;
  core_->client().Send("Target.closeTarget", {{"targetId", Text(info, "targetId")}});
}

void BrowserTargets::OnAttached(const json& params) {
  const std::string sessionId = Text(params, "sessionId");
  const json info = params.value("targetInfo", json::object());
  const std::string targetId = Text(info, "targetId");
  for (const auto& browser : browsers_) {
    if (browser->OwnsSession(sessionId)) return;  // the engine's own attachment
  }
  DevToolsClient& client = core_->client();
  if (!params.value("waitingForDebugger", false)) {
    // A page that was already running when attachment was switched on.
    client.Send("Target.detachFromTarget", {{"sessionId", sessionId}});
    return;
  }
  if (Text(info, "type") == "shared_worker") {
    // Shared by the pages of one origin; this shell has one browser. With no
    // browser to answer its requests it stays paused rather than run.
    for (const auto& browser : browsers_) {
      if (!browser->closed()) {
        const std::shared_ptr<ChromiumBrowser> owner = browser;
        owner->AdoptWorker(params);
        return;
      }
    }
    return;
  }
  const std::string opener = Text(info, "openerId");
  const auto browsers = browsers_;
  for (const auto& browser : browsers) {
    if (!opener.empty() && browser->OwnsTarget(opener)) {
      browser->AdoptPopup(targetId, sessionId);
      return;
    }
  }
  if (std::find(ownTargets_.begin(), ownTargets_.end(), targetId) != ownTargets_.end()) {
    client.Send("Runtime.runIfWaitingForDebugger", json::object(), sessionId);
    client.Send("Target.detachFromTarget", {{"sessionId", sessionId}});
    return;
  }
  // A page nobody here opened (its opener closed meanwhile) would load
  // without the shell's proxy: it is not let run.
  client.Send("Target.closeTarget", {{"targetId", targetId}});
}

void BrowserTargets::OnDetached(const std::string& sessionId) {
  const auto browsers = browsers_;
  for (const auto& browser : browsers) browser->OnDetached(sessionId);
}

void BrowserTargets::Step(const std::function<bool()>& stopped) {
  const auto browsers = browsers_;  // shell code may create browsers meanwhile
  for (const auto& browser : browsers) {
    if (stopped()) return;
    browser->Step();
  }
  std::erase_if(browsers_, [](const auto& browser) { return browser->closed(); });
}

void BrowserTargets::AbandonAll() {
  for (const auto& browser : browsers_) browser->Abandon();
  browsers_.clear();
}

std::shared_ptr<ChromiumBrowser> BrowserTargets::In(std::intptr_t windowHandle) const {
  for (const auto& browser : browsers_) {
    if (!browser->closed() && browser->parentHandle() == windowHandle) return browser;
  }
  return nullptr;
}

std::shared_ptr<ChromiumBrowser> BrowserTargets::Newest() const {
  const auto open =
      std::find_if(browsers_.rbegin(), browsers_.rend(), [](const auto& b) { return !b->closed(); });
  return open == browsers_.rend() ? nullptr : *open;
}

}  // namespace plexo::chromium
