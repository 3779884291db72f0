#include "platform/chromium/browser/chromium_browser.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/chromium/browser/browser_requests.h"
#include "platform/chromium/browser/browser_views.h"
#include "platform/chromium/browser/page_script.h"
#include "platform/chromium/browser/session_commands.h"
#include "platform/chromium/json_text.h"
#include "platform/chromium/page/script_bindings.h"

namespace plexo::chromium {

using nlohmann::json;

ChromiumBrowser::ChromiumBrowser(std::shared_ptr<EngineCore> core, std::string targetId,
                                 std::optional<std::intptr_t> parentHandle)
    : core_(std::move(core)),
      targetId_(std::move(targetId)),
      parentHandle_(parentHandle),
      requests_(std::make_unique<BrowserRequests>(core_, [this] { return shared_from_this(); })),
      script_(std::make_unique<PageScript>(core_, sessions_)),
      views_(std::make_shared<BrowserViews>(core_, sessions_)) {}

ChromiumBrowser::~ChromiumBrowser() { Abandon(); }

void ChromiumBrowser::Open(const std::string& navigateUrl) {
  DevToolsClient& client = core_->client();
  const json attached = client.Call("Target.attachToTarget", {{"targetId", targetId_}, {"flatten", true}});
  pageSession_ = Text(attached, "sessionId");
  if (pageSession_.empty()) throw std::runtime_error("Chromium gave no session for the page");
  Session& page = (*sessions_)[pageSession_];
  page.id = pageSession_;
  page.targetId = targetId_;
  page.kind = Session::Kind::Page;
  // Sent together, awaited together: Chromium, still starting, takes its
  // time over each, and need not wait for the shell in between.
  std::vector<std::pair<int, std::string>> sent;
  for (const SessionCommand& command : PageSetup(core_->menuChannel, core_->userAgent())) {
    sent.emplace_back(client.Send(command.method, command.params, pageSession_), command.method);
  }
  for (const auto& [id, method] : sent) client.Await(id, method);
  if (parentHandle_) views_->ShowPage(*parentHandle_, pageSession_, targetId_);
  pendingNavigation_ = navigateUrl;
}

void ChromiumBrowser::SetClientHandler(std::shared_ptr<engine::ClientHandlerProtocol> handler) {
  if (closed_) return;  // a closed browser never calls it (see Abandon)
  requests_->SetClientHandler(std::move(handler));
}

void ChromiumBrowser::SetJavascriptBindings(std::shared_ptr<engine::JavascriptBindings> bindings) {
  auto ours = std::dynamic_pointer_cast<ScriptBindings>(bindings);
  if (bindings && !ours) throw std::invalid_argument("bindings not made by this engine");
  if (closed_) return;
  // Before the first navigation the script is in place when this returns.
  // Later, waiting could stall: Chromium holds a page's commands while a
  // navigation of it waits for its paused request to be answered.
  const bool beforeFirstLoad = pendingNavigation_.has_value();
  const bool any = ours != nullptr;
  script_->Bind(std::move(ours), beforeFirstLoad);
  // With the script in place, the first page need not wait for the next step.
  if (any && beforeFirstLoad) SendPendingNavigation();
}

void ChromiumBrowser::CloseBrowser() {
  if (closed_) return;
  for (const auto& [id, session] : *sessions_) {
    if (session.kind != Session::Kind::Child)
      core_->client().Send("Target.closeTarget", {{"targetId", session.targetId}});
  }
  Abandon();
}

void ChromiumBrowser::Abandon() {
  closed_ = true;
  views_->Close();
  // Nothing calls the shell's handler or bindings any more.
  requests_->Abandon();
  sessions_->clear();
  pendingNavigation_.reset();
  script_->Abandon();
}

bool ChromiumBrowser::OwnsSession(const std::string& sessionId) const {
  return !closed_ && sessions_->contains(sessionId);
}

bool ChromiumBrowser::OwnsTarget(const std::string& targetId) const {
  if (closed_) return false;
  return std::any_of(sessions_->begin(), sessions_->end(), [&](const auto& entry) {
    return entry.second.kind != Session::Kind::Child && entry.second.targetId == targetId;
  });
}

Session* ChromiumBrowser::FindSession(const std::string& sessionId) {
  const auto found = sessions_->find(sessionId);
  return found == sessions_->end() ? nullptr : &found->second;
}

void ChromiumBrowser::AdoptPopup(const std::string& targetId, const std::string& sessionId) {
  Session& popup = (*sessions_)[sessionId];
  popup.id = sessionId;
  popup.targetId = targetId;
  popup.kind = Session::Kind::Popup;
  std::vector<SessionCommand> commands = PageSetup(core_->menuChannel, core_->userAgent());
  for (SessionCommand& command : script_->ScriptCommands(sessionId)) commands.push_back(std::move(command));
  // Interception is the browser's and answers at once; it must be on before
  // the popup runs. The rest is queued ahead of the run in the same session:
  // a page opened without an opener has no renderer yet, and the commands
  // that need one would not answer before the page may run.
  std::vector<SessionCommand> first;
  first.push_back(std::move(commands.front()));
  commands.erase(commands.begin());
  DevToolsClient& client = core_->client();
  SendAllThen(client, sessionId, std::move(first),
              [self = weak_from_this(), &client, targetId, sessionId, rest = std::move(commands)]() mutable {
                const auto browser = self.lock();
                if (!browser || !browser->OwnsSession(sessionId)) return;
                for (SessionCommand& command : rest) {
                  client.Send(command.method, std::move(command.params), sessionId,
                              std::move(command.onReply));
                }
                client.Send("Runtime.runIfWaitingForDebugger", json::object(), sessionId);
                // Its window only now: while the popup is held, Chromium holds
                // its opener too, dimmed under "Debugger paused in another
                // tab", and the window's own requests to Chromium (where the
                // page asked for it, moving it to be found) queued ahead of
                // the run kept the note up about twice as long.
                browser->views_->ShowPopup(targetId, sessionId);
              });
}

void ChromiumBrowser::OnChildAttached(const json& params) {
  const std::string sessionId = Text(params, "sessionId");
  const json info = params.value("targetInfo", json::object());
  if (sessionId.empty()) return;
  Session& child = (*sessions_)[sessionId];
  child.id = sessionId;
  child.targetId = Text(info, "targetId");
  child.kind = Session::Kind::Child;
  child.url = Text(info, "url");
  DevToolsClient& client = core_->client();
  const bool waiting = params.value("waitingForDebugger", false);
  // A worker runs only once interception is on in its session: Chromium
  // would otherwise fetch its script before the shell saw the request. A
  // dedicated worker has no Fetch domain of its own; its requests pause in
  // the page's session.
  SendAllThen(client, sessionId, ChildSetup(), [&client, sessionId, waiting] {
    if (waiting) client.Send("Runtime.runIfWaitingForDebugger", json::object(), sessionId);
  });
}

void ChromiumBrowser::OnDetached(const std::string& sessionId) {
  Session* session = FindSession(sessionId);
  if (session == nullptr) return;
  if (session->kind == Session::Kind::Page) {
    Abandon();
    return;
  }
  // Requests it paused die with it; their answers fail quietly in Chromium.
  views_->Forget(*session);
  sessions_->erase(sessionId);
}

void ChromiumBrowser::OnEvent(const json& message) {
  Session* session = FindSession(Text(message, "sessionId"));
  if (session == nullptr) return;
  const std::string method = Text(message, "method");
  // Looked at where it lies, never copied: a binding call's parameters carry
  // the user's password, and a copy would be let go without being overwritten.
  const json none = json::object();
  const auto found = message.find("params");
  const json& params = found != message.end() ? *found : none;
  if (method == "Fetch.requestPaused") {
    requests_->OnPaused(*session, params);
  } else if (method == "Runtime.bindingCalled") {
    if (Text(params, "name") == core_->menuChannel) {
      OnMenuReport(*session, params);
    } else {
      script_->OnBindingCalled(*session, params);
    }
  } else if (method == "Target.attachedToTarget") {
    OnChildAttached(params);
  } else if (method == "Target.detachedFromTarget") {
    OnDetached(Text(params, "sessionId"));
  } else if (method.rfind("Network.", 0) == 0) {
    requests_->OnNetworkEvent(method, params);
  } else {
    NoteFrames(*session, method, params);
  }
}

void ChromiumBrowser::NoteFrames(Session& session, const std::string& method, const json& params) {
  if (method == "Runtime.executionContextCreated") {
    const json context = params.value("context", json::object());
    const json aux = context.value("auxData", json::object());
    session.contexts[context.value("id", std::int64_t{0})] = {Text(context, "origin"), Text(aux, "frameId")};
  } else if (method == "Runtime.executionContextDestroyed") {
    session.contexts.erase(params.value("executionContextId", std::int64_t{0}));
  } else if (method == "Runtime.executionContextsCleared") {
    session.contexts.clear();
  } else if (method == "Inspector.targetCrashed") {
    session.crashed = true;
  } else if (method == "Page.frameNavigated") {
    const json frame = params.value("frame", json::object());
    if (Text(frame, "id") == session.targetId) {
      session.crashed = false;
      const std::string unreachable = Text(frame, "unreachableUrl");
      session.shownUrl = unreachable.empty() ? Text(frame, "url") : unreachable;
    }
    session.frameUrls[Text(frame, "id")] = Text(frame, "url") + Text(frame, "urlFragment");
    requests_->OnDocumentChanged(Text(frame, "id"), Text(frame, "loaderId"));
  } else if (method == "Page.frameDetached") {
    // Pages that keep making and dropping frames must not grow this map.
    session.frameUrls.erase(Text(params, "frameId"));
    if (Text(params, "reason") != "swap") requests_->OnDocumentChanged(Text(params, "frameId"), "");
  }
}

void ChromiumBrowser::SendPendingNavigation() {
  if (!pendingNavigation_) return;
  core_->client().Send("Page.navigate", {{"url", *pendingNavigation_}}, pageSession_);
  pendingNavigation_.reset();
}

void ChromiumBrowser::Step() {
  if (closed_) return;
  SendPendingNavigation();
  script_->Step();
  if (closed_) return;
  requests_->Step();
}

void ChromiumBrowser::Resize() { views_->Resize(); }

void ChromiumBrowser::Focus() { views_->Focus(); }

void ChromiumBrowser::Evaluate(const std::string& expression,
                               std::function<void(const json& reply)> onReply) {
  if (closed_) throw std::logic_error("the browser is closed");
  core_->client().Send("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}},
                       pageSession_, std::move(onReply));
}

}  // namespace plexo::chromium
