#include "platform/chromium/chromium_browser.h"

#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "platform/chromium/fetch_messages.h"
#include "platform/chromium/fetch_metadata.h"
#include "platform/chromium/launch.h"
#include "platform/chromium/overwrite.h"
#include "platform/chromium/page_menu_script.h"
#include "platform/chromium/view/desktop.h"
#include "platform/chromium/view/native_view.h"
#include "platform/chromium/view/shell_rules.h"
#include "platform/host/runtime.h"

namespace plexo::chromium {

namespace {

using nlohmann::json;

// Web requests only: Chromium's own schemes (chrome:, chrome-extension:,
// devtools: ..., such as the PDF viewer's files) stay Chromium's, which the
// shell's client could not fetch anyway. data: and blob: are never paused.
json InterceptWeb() {
  return {{"patterns", json::array({{{"urlPattern", "http://*"}}, {{"urlPattern", "https://*"}}})}};
}

// New workers and out-of-process frames start paused until interception is
// on in their own session.
// What a drag from another program offers the page: a copy, as a file
// manager's drag does.
constexpr int kDragCopy = 1;

json AutoAttach() { return {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}; }

// Network events say when Chromium stops waiting for a request (the page
// aborted it, or left the document that made it); Fetch alone says nothing.
// Chromium is to keep no copies of bodies for the protocol.
json TellAboutRequests() { return {{"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}}; }

std::string Text(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The top document of the page, from the product server: a load whose
// failure would leave the user before Chromium's bare error page for good.
// Only GET: loading it again must not repeat a form's submission.
bool IsServerDocument(const std::string& targetId, const json& params, const host::Deployment& deployment) {
  const json request = params.value("request", json::object());
  return Text(params, "resourceType") == "Document" && Text(params, "frameId") == targetId &&
         Text(request, "method") == "GET" && deployment.IsServerOrigin(Text(request, "url"));
}

// The product server's origin as Chromium serialises it for a document: the
// host in lower case (ASCII-compatible for a name with other letters) and the
// port, which for https is no default one.
std::string ServerOrigin(const host::Deployment& deployment) {
  std::string host = QUrl::toAce(QString::fromStdString(deployment.serverHost)).toStdString();
  if (host.empty()) host = deployment.serverHost;  // an IPv6 literal, say
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return "https://" + host + ":" + std::to_string(host::kServerPort);
}

}  // namespace

ChromiumBrowser::ChromiumBrowser(std::shared_ptr<EngineCore> core, std::string targetId,
                                 std::optional<std::intptr_t> parentHandle)
    : core_(std::move(core)), targetId_(std::move(targetId)), parentHandle_(parentHandle) {}

ChromiumBrowser::~ChromiumBrowser() { Abandon(); }

void ChromiumBrowser::Open(const std::string& navigateUrl) {
  DevToolsClient& client = core_->client();
  const json attached = client.Call("Target.attachToTarget", {{"targetId", targetId_}, {"flatten", true}});
  pageSession_ = Text(attached, "sessionId");
  if (pageSession_.empty()) throw std::runtime_error("Chromium gave no session for the page");
  Session& page = sessions_[pageSession_];
  page.id = pageSession_;
  page.targetId = targetId_;
  page.kind = Kind::Page;
  // Sent together, awaited together: Chromium, still starting, takes its
  // time over each, and need not wait for the shell in between.
  std::vector<std::pair<int, std::string>> sent;
  for (const Command& command : PageSetup()) {
    sent.emplace_back(client.Send(command.method, command.params, pageSession_), command.method);
  }
  for (const auto& [id, method] : sent) client.Await(id, method);
  if (parentHandle_) {
    QWidget* host = QWidget::find(static_cast<WId>(*parentHandle_));
    if (host == nullptr) throw std::invalid_argument("the browser's parent is no window of this shell");
    view::Desktop* desktop = core_->Desktop();
    if (desktop == nullptr) {
      throw std::runtime_error("the browser window needs the shell on X11 (QT_QPA_PLATFORM=xcb)");
    }
    view_ = new view::NativeView(*host, *desktop);
    HandShortcuts(view_, pageSession_);
    ShowIn(targetId_, view_);
  }
  pendingNavigation_ = navigateUrl;
}

std::vector<ChromiumBrowser::Command> ChromiumBrowser::PageSetup() const {
  std::vector<Command> commands = {
      {"Fetch.enable", InterceptWeb(), {}},
      // Page sessions only: enabled in workers' sessions too, pages with
      // workers stopped loading.
      {"Network.enable", TellAboutRequests(), {}},
      {"Runtime.enable", json::object(), {}},
      {"Page.enable", json::object(), {}},
      // Told when the page's renderer crashes (Chromium's crash page shows).
      {"Inspector.enable", json::object(), {}},
      {"Target.setAutoAttach", AutoAttach(), {}},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", view::ShellRulesScript()}}, {}},
      // The shell's context menu, in every page whatever its origin.
      {"Runtime.addBinding", {{"name", core_->menuChannel}}, {}},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", PageMenuScript(core_->menuChannel)}}, {}},
  };
  if (!core_->userAgent().empty()) {
    commands.push_back({"Emulation.setUserAgentOverride", {{"userAgent", core_->userAgent()}}, {}});
  }
  return commands;
}

bool ChromiumBrowser::Bindable(const Session& session) const {
  if (!bindings_) return false;
  return session.kind == Kind::Page || (session.kind == Kind::Popup && bindings_->bindToPopups());
}

std::vector<ChromiumBrowser::Command> ChromiumBrowser::ScriptCommands(const std::string& sessionId) {
  std::vector<Command> commands;
  Session* session = FindSession(sessionId);
  if (session == nullptr || !Bindable(*session)) return commands;
  if (!session->bound) {
    commands.push_back({"Runtime.addBinding", {{"name", core_->channel()}}, {}});
    session->bound = true;
  }
  if (!session->scriptId.empty()) {
    commands.push_back({"Page.removeScriptToEvaluateOnNewDocument", {{"identifier", session->scriptId}}, {}});
    session->scriptId.clear();
  }
  auto remember = [self = weak_from_this(), sessionId](const json& reply) {
    auto browser = self.lock();
    if (!browser) return;
    if (Session* s = browser->FindSession(sessionId)) {
      s->scriptId = Text(reply.value("result", json::object()), "identifier");
    }
  };
  commands.push_back({"Page.addScriptToEvaluateOnNewDocument",
                      {{"source", bindings_->DocumentScript(core_->channel(), core_->settler(),
                                                            ServerOrigin(core_->deployment()))}},
                      remember});
  return commands;
}

void ChromiumBrowser::RegisterScript(const std::string& sessionId, bool wait) {
  DevToolsClient& client = core_->client();
  for (Command& command : ScriptCommands(sessionId)) {
    if (wait) {
      const json result = client.Call(command.method, command.params, sessionId);
      if (command.onReply) command.onReply({{"result", result}});
    } else {
      client.Send(command.method, command.params, sessionId, std::move(command.onReply));
    }
  }
}

void ChromiumBrowser::SetClientHandler(std::shared_ptr<engine::ClientHandlerProtocol> handler) {
  if (closed_) return;  // a closed browser never calls it (see Abandon)
  clientHandler_ = std::move(handler);
}

void ChromiumBrowser::SetJavascriptBindings(std::shared_ptr<engine::JavascriptBindings> bindings) {
  auto ours = std::dynamic_pointer_cast<ScriptBindings>(bindings);
  if (bindings && !ours) throw std::invalid_argument("bindings not made by this engine");
  if (closed_) return;
  bindings_ = std::move(ours);
  if (!bindings_) return;
  boundVersion_ = bindings_->version();
  // Before the first navigation the script is in place when this returns.
  // Later, waiting could stall: Chromium holds a page's commands while a
  // navigation of it waits for its paused request to be answered.
  const bool beforeFirstLoad = pendingNavigation_.has_value();
  for (auto& [id, session] : sessions_) RegisterScript(id, beforeFirstLoad && session.kind == Kind::Page);
  // With the script in place, the first page need not wait for the next step.
  if (beforeFirstLoad) SendPendingNavigation();
}

void ChromiumBrowser::CloseBrowser() {
  if (closed_) return;
  for (const auto& [id, session] : sessions_) {
    if (session.kind != Kind::Child)
      core_->client().Send("Target.closeTarget", {{"targetId", session.targetId}});
  }
  Abandon();
}

void ChromiumBrowser::ShowIn(const std::string& targetId, const QPointer<view::NativeView>& view) {
  view::Desktop* desktop = core_->Desktop();
  if (desktop == nullptr || view.isNull()) return;
  // Chromium opens every window at the launch position; moving each to a
  // spot of its own tells it apart from the others, whichever came first.
  const int top = kAwayY + core_->NextWindowSlot();
  const std::weak_ptr<EngineCore> weakCore = core_;
  auto search =
      desktop->Find(kAwayX, top, [view, weakCore, self = weak_from_this(), targetId](view::XWindow w) {
        if (auto browser = self.lock()) browser->windowSearches_.erase(targetId);
        if (view) {
          view->Embed(w);
        } else if (auto core = weakCore.lock(); core && core->Desktop() != nullptr) {
          core->Desktop()->Release(w);
        }
      });
  windowSearches_[targetId] = search;
  view->onDrag = [self = weak_from_this(), targetId](const view::DragStep& step) {
    if (auto browser = self.lock()) browser->Drag(targetId, step);
  };
  DevToolsClient& client = core_->client();
  const std::weak_ptr<view::Desktop::Search> weakSearch = search;
  client.Send("Browser.getWindowForTarget", {{"targetId", targetId}}, {},
              [weakCore, weakSearch, top](const json& reply) {
                const auto core = weakCore.lock();
                const json result = reply.value("result", json::object());
                if (!core || weakSearch.expired() || !result.contains("windowId")) return;
                core->client().Send(
                    "Browser.setWindowBounds",
                    {{"windowId", result["windowId"]}, {"bounds", {{"left", kAwayX}, {"top", top}}}}, {},
                    [weakSearch](const json&) {
                      if (auto found = weakSearch.lock()) found->wanted.moved = true;
                    });
              });
}

void ChromiumBrowser::OpenPopupWindow(const std::string& targetId, const std::string& sessionId) {
  view::Desktop* desktop = core_->Desktop();
  if (!view_ || desktop == nullptr) return;  // the opener is shown nowhere either
  DevToolsClient& client = core_->client();
  QRect bounds(0, 0, 800, 600);
  bool positioned = false;
  try {
    const json asked =
        client.Call("Browser.getWindowForTarget", {{"targetId", targetId}}).value("bounds", json::object());
    bounds = QRect(asked.value("left", 0), asked.value("top", 0), asked.value("width", 800),
                   asked.value("height", 600));
    // Where the page asked for it, or where Chromium would have put it.
    positioned = true;
  } catch (const std::runtime_error&) {
    // A target that is already gone: its detachment follows.
  }
  auto closeTarget = [weakCore = std::weak_ptr<EngineCore>(core_), targetId] {
    if (auto core = weakCore.lock()) core->client().Send("Target.closeTarget", {{"targetId", targetId}});
  };
  std::unique_ptr<view::PopupWindow, view::PopupCloser> window(
      new view::PopupWindow(*desktop, bounds, positioned, closeTarget));
  HandShortcuts(window->view(), sessionId);
  ShowIn(targetId, window->view());
  popupWindows_[sessionId] = std::move(window);
}

void ChromiumBrowser::Drag(const std::string& targetId, const view::DragStep& step) {
  std::string sessionId = targetId == targetId_ ? pageSession_ : std::string();
  for (const auto& [id, session] : sessions_) {
    if (sessionId.empty() && session.targetId == targetId) sessionId = id;
  }
  if (closed_ || sessionId.empty()) return;
  json items = json::array();
  for (const auto& [type, data] : step.items) items.push_back({{"mimeType", type}, {"data", data}});
  json data = {{"items", std::move(items)}, {"dragOperationsMask", kDragCopy}};
  if (!step.files.empty()) data["files"] = step.files;
  const char* type = "dragOver";
  switch (step.kind) {
    case view::DragStep::Kind::Enter:
      type = "dragEnter";
      break;
    case view::DragStep::Kind::Over:
      break;
    case view::DragStep::Kind::Leave:
      type = "dragCancel";
      break;
    case view::DragStep::Kind::Drop:
      type = "drop";
      break;
  }
  core_->client().Send(
      "Input.dispatchDragEvent",
      {{"type", type}, {"x", step.position.x()}, {"y", step.position.y()}, {"data", std::move(data)}},
      sessionId);
}

void ChromiumBrowser::CloseViews() {
  if (view_) view_->Close();
  view_.clear();
  popupWindows_.clear();
  windowSearches_.clear();
}

void ChromiumBrowser::Abandon() {
  closed_ = true;
  CloseViews();
  for (auto& request : waiting_) request->Abandon();
  for (auto& request : serving_) request->Abandon();
  waiting_.clear();
  serving_.clear();
  sessions_.clear();
  loaders_.clear();
  notes_.clear();
  documents_.clear();
  pendingNavigation_.reset();
  // Nothing calls the shell's handler or bindings any more. Holding them
  // would keep a cycle alive: the handler's registry holds the resource
  // handlers of requests still in flight, and each of those holds this
  // browser.
  clientHandler_.reset();
  bindings_.reset();
}

bool ChromiumBrowser::OwnsSession(const std::string& sessionId) const {
  return !closed_ && sessions_.contains(sessionId);
}

bool ChromiumBrowser::OwnsTarget(const std::string& targetId) const {
  if (closed_) return false;
  return std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& entry) {
    return entry.second.kind != Kind::Child && entry.second.targetId == targetId;
  });
}

ChromiumBrowser::Session* ChromiumBrowser::FindSession(const std::string& sessionId) {
  const auto found = sessions_.find(sessionId);
  return found == sessions_.end() ? nullptr : &found->second;
}

void ChromiumBrowser::SendAllThen(const std::string& sessionId, std::vector<Command> commands,
                                  std::function<void()> then) {
  auto left = std::make_shared<std::size_t>(commands.size());
  auto done = std::make_shared<std::function<void()>>(std::move(then));
  if (commands.empty()) {
    (*done)();
    return;
  }
  for (Command& command : commands) {
    auto onReply = [left, done, own = std::move(command.onReply)](const json& reply) {
      if (own) own(reply);
      if (--*left == 0) (*done)();
    };
    core_->client().Send(command.method, std::move(command.params), sessionId, std::move(onReply));
  }
}

void ChromiumBrowser::AdoptPopup(const std::string& targetId, const std::string& sessionId) {
  Session& popup = sessions_[sessionId];
  popup.id = sessionId;
  popup.targetId = targetId;
  popup.kind = Kind::Popup;
  OpenPopupWindow(targetId, sessionId);
  std::vector<Command> commands = PageSetup();
  for (Command& command : ScriptCommands(sessionId)) commands.push_back(std::move(command));
  // Interception is the browser's and answers at once; it must be on before
  // the popup runs. The rest is queued ahead of the run in the same session:
  // a page opened without an opener has no renderer yet, and the commands
  // that need one would not answer before the page may run.
  std::vector<Command> first;
  first.push_back(std::move(commands.front()));
  commands.erase(commands.begin());
  DevToolsClient& client = core_->client();
  SendAllThen(sessionId, std::move(first),
              [self = weak_from_this(), &client, sessionId, rest = std::move(commands)]() mutable {
                const auto browser = self.lock();
                if (!browser || !browser->OwnsSession(sessionId)) return;
                for (Command& command : rest) {
                  client.Send(command.method, std::move(command.params), sessionId,
                              std::move(command.onReply));
                }
                client.Send("Runtime.runIfWaitingForDebugger", json::object(), sessionId);
              });
}

void ChromiumBrowser::OnChildAttached(const json& params) {
  const std::string sessionId = Text(params, "sessionId");
  const json info = params.value("targetInfo", json::object());
  if (sessionId.empty()) return;
  Session& child = sessions_[sessionId];
  child.id = sessionId;
  child.targetId = Text(info, "targetId");
  child.kind = Kind::Child;
  child.url = Text(info, "url");
  std::vector<Command> commands = {{"Fetch.enable", InterceptWeb(), {}},
                                   {"Target.setAutoAttach", AutoAttach(), {}}};
  DevToolsClient& client = core_->client();
  const bool waiting = params.value("waitingForDebugger", false);
  // A worker runs only once interception is on in its session: Chromium
  // would otherwise fetch its script before the shell saw the request. A
  // dedicated worker has no Fetch domain of its own; its requests pause in
  // the page's session.
  SendAllThen(sessionId, std::move(commands), [&client, sessionId, waiting] {
    if (waiting) client.Send("Runtime.runIfWaitingForDebugger", json::object(), sessionId);
  });
}

void ChromiumBrowser::OnDetached(const std::string& sessionId) {
  Session* session = FindSession(sessionId);
  if (session == nullptr) return;
  if (session->kind == Kind::Page) {
    Abandon();
    return;
  }
  // Requests it paused die with it; their answers fail quietly in Chromium.
  windowSearches_.erase(session->targetId);
  sessions_.erase(sessionId);
  // A popup that closed itself, or was closed, takes its window along.
  popupWindows_.erase(sessionId);
}

void ChromiumBrowser::OnEvent(const json& message) {
  Session* session = FindSession(Text(message, "sessionId"));
  if (session == nullptr) return;
  const std::string method = Text(message, "method");
  const json params = message.value("params", json::object());
  if (method == "Fetch.requestPaused") {
    OnRequestPaused(*session, params);
  } else if (method == "Runtime.executionContextCreated") {
    const json context = params.value("context", json::object());
    const json aux = context.value("auxData", json::object());
    session->contexts[context.value("id", std::int64_t{0})] = {Text(context, "origin"), Text(aux, "frameId")};
  } else if (method == "Runtime.executionContextDestroyed") {
    session->contexts.erase(params.value("executionContextId", std::int64_t{0}));
  } else if (method == "Runtime.executionContextsCleared") {
    session->contexts.clear();
  } else if (method == "Runtime.bindingCalled") {
    if (Text(params, "name") == core_->menuChannel) {
      OnMenuReport(*session, params);
    } else {
      OnBindingCalled(*session, params);
    }
  } else if (method == "Target.attachedToTarget") {
    OnChildAttached(params);
  } else if (method == "Target.detachedFromTarget") {
    OnDetached(Text(params, "sessionId"));
  } else if (method == "Inspector.targetCrashed") {
    session->crashed = true;
  } else if (method == "Page.frameNavigated") {
    const json frame = params.value("frame", json::object());
    if (Text(frame, "id") == session->targetId) {
      session->crashed = false;
      const std::string unreachable = Text(frame, "unreachableUrl");
      session->shownUrl = unreachable.empty() ? Text(frame, "url") : unreachable;
    }
    session->frameUrls[Text(frame, "id")] = Text(frame, "url") + Text(frame, "urlFragment");
    OnDocumentChanged(Text(frame, "id"), Text(frame, "loaderId"));
  } else if (method == "Page.frameDetached") {
    // Pages that keep making and dropping frames must not grow this map.
    session->frameUrls.erase(Text(params, "frameId"));
    if (Text(params, "reason") != "swap") OnDocumentChanged(Text(params, "frameId"), "");
  } else if (method == "Network.requestWillBeSent") {
    if (const std::string loader = Text(params, "loaderId"); !loader.empty()) {
      loaders_[Text(params, "requestId")] = loader;
    }
    NoteRequest(params);
  } else if (method == "Network.loadingFinished") {
    loaders_.erase(Text(params, "requestId"));
    notes_.erase(Text(params, "requestId"));
  } else if (method == "Network.loadingFailed") {
    // Whatever the cause, Chromium has given the request up: nobody reads
    // the shell's answer any more.
    const std::string networkId = Text(params, "requestId");
    loaders_.erase(networkId);
    notes_.erase(networkId);
    CancelWhere([&](const PausedRequest& request) { return request.networkId() == networkId; });
  }
}

std::shared_ptr<RequestFrame> ChromiumBrowser::FrameOf(const Session& session, const json& params) const {
  if (session.kind == Kind::Child) return std::make_shared<RequestFrame>(session.url, false);
  const std::string frameId = Text(params, "frameId");
  const auto known = session.frameUrls.find(frameId);
  std::string url;
  if (known != session.frameUrls.end()) {
    url = known->second;
  } else if (Text(params, "resourceType") == "Document") {
    url = Text(params.value("request", json::object()), "url");
  }
  return std::make_shared<RequestFrame>(std::move(url), frameId == session.targetId);
}

void ChromiumBrowser::NoteRequest(const json& params) {
  RequestNote& note = notes_[Text(params, "requestId")];
  note.type = Text(params, "type");
  note.initiatorType = Text(params.value("initiator", json::object()), "type");
  note.userGesture = params.value("hasUserGesture", false);
  // A redirect comes as the same request again, with the answer that sent it on.
  if (const auto redirect = params.find("redirectResponse");
      redirect != params.end() && redirect->is_object()) {
    note.redirectedFrom.push_back(Text(*redirect, "url"));
  }
}

void ChromiumBrowser::AddFetchMetadata(const Session& session, const json& params,
                                       engine::Request& request) const {
  FetchOrigin origin;
  origin.resourceType = Text(params, "resourceType");
  origin.method = request.GetMethod();
  origin.url = request.GetUrl();
  const std::string frameId = Text(params, "frameId");
  origin.topFrame = session.kind != Kind::Child && frameId == session.targetId;
  if (session.kind == Kind::Child) {
    origin.documentUrl = session.url;
  } else if (const auto known = session.frameUrls.find(frameId); known != session.frameUrls.end()) {
    origin.documentUrl = known->second;
  }
  if (const auto note = notes_.find(Text(params, "networkId")); note != notes_.end()) {
    origin.networkType = note->second.type;
    origin.initiatorType = note->second.initiatorType;
    origin.userGesture = note->second.userGesture;
    origin.redirectedFrom = note->second.redirectedFrom;
  }
  engine::HeaderMap headers = request.GetHeaderMap();
  for (auto& [name, value] : FetchMetadata(origin, headers)) headers.emplace(name, value);
  request.SetHeaderMap(std::move(headers));
}

void ChromiumBrowser::OnRequestPaused(Session& session, const json& params) {
  if (LeavesFromChromiumsPage(session, params)) {
    // "No content": Chromium stays on the page it shows, as if never asked.
    core_->client().Send("Fetch.fulfillRequest",
                         {{"requestId", Text(params, "requestId")},
                          {"responseCode", 204},
                          {"responsePhrase", "No Content"},
                          {"responseHeaders", json::array()}},
                         session.id);
    return;
  }
  auto request = RequestFromPaused(params.value("request", json::object()));
  if (request) AddFetchMetadata(session, params, **request);
  auto paused = std::make_shared<PausedRequest>(core_, session.id, Text(params, "requestId"),
                                                request ? *request : nullptr, FrameOf(session, params));
  paused->Describe(Text(params, "networkId"), Text(params, "frameId"), Text(params, "resourceType"));
  if (!request) {
    // A body Chromium keeps to itself (an uploaded file) cannot be re-issued
    // faithfully; sending it without its body would be worse than failing.
    paused->Fail("Failed");
    return;
  }
  // Its document may be gone already: Chromium pauses a request late.
  if (IsLeftBehind(*paused)) {
    paused->Cancel();
    return;
  }
  if (session.kind == Kind::Page && IsServerDocument(session.targetId, params, core_->deployment())) {
    paused->ShowUnreachablePageFor(core_->deployment().serverHost);
  }
  if (!clientHandler_) {
    waiting_.push_back(std::move(paused));
    return;
  }
  Serve(paused);
}

bool ChromiumBrowser::LeavesFromChromiumsPage(const Session& session, const json& params) const {
  if (session.kind == Kind::Child || Text(params, "resourceType") != "Document" ||
      Text(params, "frameId") != session.targetId) {
    return false;
  }
  const std::string url = Text(params.value("request", json::object()), "url");
  // The product's pages, and the page itself again (reloading it), are fine.
  if (core_->deployment().IsServerOrigin(url) || url == session.shownUrl) return false;
  const auto shown = session.frameUrls.find(session.targetId);
  const bool chromiumsPage =
      shown != session.frameUrls.end() &&
      (shown->second.rfind("chrome-error:", 0) == 0 || shown->second.rfind("chrome:", 0) == 0);
  return session.crashed || chromiumsPage;
}

void ChromiumBrowser::Serve(const std::shared_ptr<PausedRequest>& request) {
  if (request->finished()) return;  // given up while it waited
  serving_.push_back(request);
  request->Start(*clientHandler_, shared_from_this());
}

void ChromiumBrowser::OnDocumentChanged(const std::string& frameId, const std::string& loaderId) {
  if (frameId.empty()) return;
  if (loaderId.empty()) {
    documents_.erase(frameId);
  } else {
    documents_[frameId] = loaderId;
  }
  // The requests of the document the frame held die with it. A beacon is
  // meant to outlive its page, and Chromium keeps waiting for it; a
  // navigation's own request belongs to the document still to come.
  CancelWhere([&](const PausedRequest& request) { return IsLeftBehind(request); });
}

bool ChromiumBrowser::IsLeftBehind(const PausedRequest& request) const {
  if (request.frameId().empty() || request.resourceType() == "Ping" || request.resourceType() == "Document") {
    return false;
  }
  const auto loader = loaders_.find(request.networkId());
  if (loader == loaders_.end()) return false;  // not known to belong to any document
  const auto document = documents_.find(request.frameId());
  return document == documents_.end() ? false : document->second != loader->second;
}

void ChromiumBrowser::CancelWhere(const std::function<bool(const PausedRequest&)>& given) {
  // Copied: cancelling runs shell code, which may change these lists.
  std::vector<std::shared_ptr<PausedRequest>> all(serving_.begin(), serving_.end());
  all.insert(all.end(), waiting_.begin(), waiting_.end());
  for (const auto& request : all) {
    if (!request->finished() && given(*request)) request->Cancel();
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
  if (bindings_ && bindings_->version() != boundVersion_) {
    boundVersion_ = bindings_->version();
    std::vector<std::string> ids;
    for (const auto& [id, session] : sessions_) ids.push_back(id);
    for (const auto& id : ids) RegisterScript(id, false);
  }
  while (clientHandler_ && !waiting_.empty() && !closed_) {
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    Serve(next);
  }
  serving_.erase(
      std::remove_if(serving_.begin(), serving_.end(), [](const auto& r) { return r->finished(); }),
      serving_.end());
}

void ChromiumBrowser::OnBindingCalled(Session& session, const json& params) {
  if (Text(params, "name") != core_->channel()) return;
  const std::int64_t contextId = params.value("executionContextId", std::int64_t{0});
  const auto payload = params.find("payload");
  if (payload == params.end() || !payload->is_string()) return;
  std::optional<BindingCall> call = DecodeBindingCall(payload->get_ref<const std::string&>());
  if (!call) return;  // not a call our script made
  // The arguments may hold the user's password: overwritten once the call is
  // done, however it ends.
  const AtScopeEnd overwritten([&call] {
    for (auto& arg : call->args) Overwrite(arg);
  });
  const std::int64_t callId = call->id;
  const std::string& name = call->name;
  const std::string& method = call->method;
  const engine::JsArgs& args = call->args;

  const auto context = session.contexts.find(contextId);
  std::string refusal;
  if (!Bindable(session) || context == session.contexts.end()) {
    refusal = "no bindings in this document";
  } else if (!bindings_->bindToFrames() && context->second.frameId != session.targetId) {
    refusal = "no bindings in sub-frames";
  } else if (!core_->deployment().IsServerOrigin(context->second.origin)) {
    // Only the product's own pages may hand over credentials or close the
    // browser; anything else the browser shows is refused.
    refusal = "refused: not the product server's page";
  } else {
    refusal = call->refusal;
  }
  if (!refusal.empty()) {
    Settle(session, contextId, callId, false, nullptr, refusal);
    return;
  }
  const std::string sessionId = session.id;
  // The call may replace this browser's bindings; the running ones stay.
  const std::shared_ptr<ScriptBindings> bindings = bindings_;
  json result;
  std::string error;
  bool ok = true;
  try {
    result = bindings->Invoke(name, method, args);
  } catch (const host::ExitRequest&) {
    throw;
  } catch (const std::exception& e) {
    ok = false;
    error = e.what();
  } catch (...) {
    ok = false;
    error = "native operation failed";
  }
  // The call may have closed this browser (shutDown): the answer then has no
  // page to go to.
  if (Session* still = FindSession(sessionId)) Settle(*still, contextId, callId, ok, result, error);
}

void ChromiumBrowser::Settle(const Session& session, std::int64_t contextId, std::int64_t callId, bool ok,
                             const json& value, const std::string& errorText) {
  core_->client().Send("Runtime.evaluate",
                       {{"expression", SettleExpression(core_->settler(), callId, ok, value, errorText)},
                        {"contextId", contextId}},
                       session.id);
}

// Chromium's window follows the frame; the page lays itself out at that size.
void ChromiumBrowser::Resize() {
  if (!closed_ && view_) view_->Fit();
}

void ChromiumBrowser::Focus() {
  if (!closed_ && view_) view_->FocusPage();
}

void ChromiumBrowser::Evaluate(const std::string& expression,
                               std::function<void(const json& reply)> onReply) {
  if (closed_) throw std::logic_error("the browser is closed");
  core_->client().Send("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}},
                       pageSession_, std::move(onReply));
}

}  // namespace plexo::chromium
