#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include <nlohmann/json.hpp>

#include "platform/chromium/engine_core.h"
#include "platform/chromium/paused_request.h"
#include "platform/chromium/script_bindings.h"
#include "platform/chromium/view/native_view.h"
#include "platform/chromium/view/popup_window.h"
#include "platform/engine/engine.h"

namespace plexo::chromium {

// One browser: a Chromium page target and everything attached to it (its
// workers and out-of-process frames, and the popups it opens), each reached
// over its own flattened DevTools session. Every request any of them makes
// is paused and answered through this browser's client handler. The page's
// own Chromium window is shown inside the host window; each popup's in a
// window of the shell of its own.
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
  enum class Kind { Page, Popup, Child };
  struct Context {
    std::string origin;
    std::string frameId;
  };
  struct Session {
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
  struct Command {
    std::string method;
    nlohmann::json params;
    DevToolsClient::ReplyHandler onReply;
  };

  Session* FindSession(const std::string& sessionId);
  // Interception, script events, child auto-attach and the user agent.
  std::vector<Command> PageSetup() const;
  // The binding channel and the document script, for the page's next
  // document; `wait` blocks until Chromium has taken them.
  std::vector<Command> ScriptCommands(const std::string& sessionId);
  void RegisterScript(const std::string& sessionId, bool wait);
  [[nodiscard]] bool Bindable(const Session& session) const;
  void OnRequestPaused(Session& session, const nlohmann::json& params);
  void NoteRequest(const nlohmann::json& params);
  // Adds the Sec-Fetch-* headers Chromium's own network stack would have.
  void AddFetchMetadata(const Session& session, const nlohmann::json& params, engine::Request& request) const;
  // A navigation of the top document that one of Chromium's own pages
  // started (the crash page's "Learn more"): it would lead out of the product.
  [[nodiscard]] bool LeavesFromChromiumsPage(const Session& session, const nlohmann::json& params) const;
  void SendPendingNavigation();
  void Serve(const std::shared_ptr<PausedRequest>& request);
  // The frame now shows the document of loaderId ("" : the frame is gone).
  void OnDocumentChanged(const std::string& frameId, const std::string& loaderId);
  // Whether the request belongs to a document its frame no longer shows.
  [[nodiscard]] bool IsLeftBehind(const PausedRequest& request) const;
  void CancelWhere(const std::function<bool(const PausedRequest&)>& given);
  void OnChildAttached(const nlohmann::json& params);
  void OnBindingCalled(Session& session, const nlohmann::json& params);
  // The shell's context menu (chromium_browser_menu.cpp): the page's
  // report of a right-click it left alone, the menu, and its commands
  // carried out through Chromium.
  void OnMenuReport(const Session& session, const nlohmann::json& params);
  void CarryOut(const std::string& sessionId, const std::string& frameId, const std::string& url,
                int command);
  void SendEditCommand(const std::string& sessionId, const std::string& command);
  // What the view of a page or popup session is; null if none.
  [[nodiscard]] view::NativeView* ViewOf(const Session& session) const;
  // The browser shortcuts the shell takes that the page gets all the same.
  void ForwardShortcut(const std::string& sessionId, std::uint32_t keysym, std::uint16_t state, bool press);
  void HandShortcuts(view::NativeView* view, const std::string& sessionId);
  void Settle(const Session& session, std::int64_t contextId, std::int64_t callId, bool ok,
              const nlohmann::json& value, const std::string& errorText);
  // Finds the target's Chromium window and puts it into `view` once there.
  void ShowIn(const std::string& targetId, const QPointer<view::NativeView>& view);
  // A drag from another program over the page of targetId, carried out by
  // Chromium in that page.
  void Drag(const std::string& targetId, const view::DragStep& step);
  void OpenPopupWindow(const std::string& targetId, const std::string& sessionId);
  void CloseViews();
  std::shared_ptr<RequestFrame> FrameOf(const Session& session, const nlohmann::json& params) const;
  // Sends the commands in order, then runs `then` once every one has
  // answered (an error answer counts: some targets lack some domains).
  void SendAllThen(const std::string& sessionId, std::vector<Command> commands, std::function<void()> then);

  std::shared_ptr<EngineCore> core_;
  std::string targetId_;
  std::optional<std::intptr_t> parentHandle_;
  std::map<std::string, Session> sessions_;
  std::string pageSession_;
  std::optional<std::string> pendingNavigation_;
  std::shared_ptr<engine::ClientHandlerProtocol> clientHandler_;
  std::shared_ptr<ScriptBindings> bindings_;
  std::uint64_t boundVersion_ = 0;
  // What the user sees of the page, when it has a window to show it in.
  QPointer<view::NativeView> view_;
  // The popups' windows, by session.
  std::map<std::string, std::unique_ptr<view::PopupWindow, view::PopupCloser>> popupWindows_;
  // Searches for targets' windows still going on, by target.
  std::map<std::string, std::shared_ptr<void>> windowSearches_;
  std::deque<std::shared_ptr<PausedRequest>> waiting_;
  std::vector<std::shared_ptr<PausedRequest>> serving_;
  // Network request id -> the document (loader) that made the request, while
  // it loads; frame id -> the document it shows.
  std::map<std::string, std::string> loaders_;
  // What the Network domain tells of a request and Fetch does not, by
  // network request id, while it loads: for its fetch metadata.
  struct RequestNote {
    std::string type;
    std::string initiatorType;
    bool userGesture = false;
    std::vector<std::string> redirectedFrom;
  };
  std::map<std::string, RequestNote> notes_;
  std::map<std::string, std::string> documents_;
  bool closed_ = false;
};

}  // namespace plexo::chromium
