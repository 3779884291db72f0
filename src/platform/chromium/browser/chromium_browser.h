#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/chromium/browser/session.h"
#include "platform/chromium/engine_core.h"
#include "platform/engine/engine.h"

namespace plexo::chromium {

class BrowserRequests;
class BrowserViews;
class PageScript;

// One browser: a Chromium page target and everything attached to it (its
// workers and out-of-process frames, and the popups it opens), each reached
// over its own flattened DevTools session. This class keeps the sessions and
// routes their events; the requests they pause, the page's script interface
// and the views each have a piece of their own.
class ChromiumBrowser final : public engine::Browser, public std::enable_shared_from_this<ChromiumBrowser> {
 public:
  ChromiumBrowser(std::shared_ptr<EngineCore> core, std::string targetId,
                  std::optional<std::intptr_t> parentHandle);
  ~ChromiumBrowser() override;

  // Attaches to the page and turns interception on; `navigateUrl` is loaded
  // from the first message-loop step, once the shell has had the chance to
  // attach its client handler and bindings.
  void Open(const std::string& navigateUrl);

  void SetClientHandler(std::shared_ptr<engine::ClientHandlerProtocol> handler) override;
  void SetJavascriptBindings(std::shared_ptr<engine::JavascriptBindings> bindings) override;
  void CloseBrowser() override;

  [[nodiscard]] bool closed() const { return closed_; }
  [[nodiscard]] bool OwnsSession(const std::string& sessionId) const;
  // Whether the target is this browser's page or one of its popups.
  [[nodiscard]] bool OwnsTarget(const std::string& targetId) const;
  [[nodiscard]] std::optional<std::intptr_t> parentHandle() const { return parentHandle_; }

  // An event of one of this browser's sessions.
  void OnEvent(const nlohmann::json& message);
  // A page this browser's pages opened, attached and waiting to start.
  void AdoptPopup(const std::string& targetId, const std::string& sessionId);
  // A worker no page session attached (a shared worker), attached and
  // waiting to start.
  void AdoptWorker(const nlohmann::json& attachedParams) { OnChildAttached(attachedParams); }
  // A session ended (its target closed).
  void OnDetached(const std::string& sessionId);
  // Work of one message-loop step: the deferred navigation, rebinding after
  // the bindings changed, requests that waited for a client handler.
  void Step();

  void Resize();
  void Focus();
  // Evaluates an expression in the top document; the reply comes through
  // the message loop like every other.
  void Evaluate(const std::string& expression, std::function<void(const nlohmann::json& reply)> onReply);
  // The engine is going: nothing more is sent, nothing more is called.
  void Abandon();

 private:
  Session* FindSession(const std::string& sessionId);
  void SendPendingNavigation();
  void OnChildAttached(const nlohmann::json& params);
  // What a page session's frames and script contexts are, from its events.
  void NoteFrames(Session& session, const std::string& method, const nlohmann::json& params);
  // The shell's context menu (chromium_browser_menu.cpp): the page's
  // report of a right-click it left alone, the menu, and its commands
  // carried out through Chromium.
  void OnMenuReport(const Session& session, const nlohmann::json& params);
  void CarryOut(const std::string& sessionId, const std::string& frameId, const std::string& url,
                int command);
  void SendEditCommand(const std::string& sessionId, const std::string& command);

  std::shared_ptr<EngineCore> core_;
  std::string targetId_;
  std::optional<std::intptr_t> parentHandle_;
  std::shared_ptr<Sessions> sessions_ = std::make_shared<Sessions>();
  std::string pageSession_;
  std::optional<std::string> pendingNavigation_;
  std::unique_ptr<BrowserRequests> requests_;
  std::unique_ptr<PageScript> script_;
  std::shared_ptr<BrowserViews> views_;
  bool closed_ = false;
};

}  // namespace plexo::chromium
