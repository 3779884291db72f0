/*
 * Puts Chromium's own windows into widgets of the shell and passes drags and shortcuts on those
 * widgets back to the page as DevTools commands. ShowPage and ShowPopup each make a view, then
 * ShowIn moves the target's window to a position of its own, searches for it there and embeds it
 * once found. Callbacks that outlive a call hold weak pointers, so a late reply or a found window
 * can't keep the browser or engine alive. The session map is shared with the browser, which
 * changes it; here it is only read. After Close, drags, shortcuts, Resize and Focus do nothing.
 */
#include "platform/chromium/browser/browser_views.h"

#include <QWidget>

#include <stdexcept>
#include <utility>

#include "platform/chromium/page/page_keys.h"
#include "platform/chromium/process/launch.h"
#include "platform/chromium/view/desktop.h"

namespace plexo::chromium {

namespace {

using nlohmann::json;

// What a drag from another program offers the page: a copy, as a file
// manager's drag does.
constexpr int kDragCopy = 1;

}  // namespace

BrowserViews::BrowserViews(std::shared_ptr<EngineCore> core, std::shared_ptr<const Sessions> sessions)
    : core_(std::move(core)), sessions_(std::move(sessions)) {}

void BrowserViews::ShowPage(std::intptr_t parentHandle, const std::string& pageSession,
                            const std::string& targetId) {
  // QWidget::find knows only widgets of this process, so a foreign handle gives null. Both checks
  // come before any member is set, so a throw leaves the object as it was.
  QWidget* host = QWidget::find(static_cast<WId>(parentHandle));
  if (host == nullptr) throw std::invalid_argument("the browser's parent is no window of this shell");
  view::Desktop* desktop = core_->Desktop();
  if (desktop == nullptr) {
    throw std::runtime_error("the browser window needs the shell on X11 (QT_QPA_PLATFORM=xcb)");
  }
  pageSession_ = pageSession;
  pageTarget_ = targetId;
  view_ = new view::NativeView(*host, *desktop);
  HandShortcuts(view_, pageSession_);
  ShowIn(targetId, view_);
}

void BrowserViews::ShowIn(const std::string& targetId, const QPointer<view::NativeView>& view) {
  view::Desktop* desktop = core_->Desktop();
  if (desktop == nullptr || view.isNull()) return;
  // Chromium opens every window at the launch position; moving each to a
  // spot of its own tells it apart from the others, whichever came first.
  const int top = kAwayY + core_->NextWindowSlot();
  const std::weak_ptr<EngineCore> weakCore = core_;
  // The view may be gone by the time its window turns up. The window is then handed to the
  // desktop's Release instead of being embedded, provided the engine still has a desktop.
  auto search =
      desktop->Find(kAwayX, top, [view, weakCore, self = weak_from_this(), targetId](view::XWindow w) {
        if (auto views = self.lock()) views->windowSearches_.erase(targetId);
        if (view) {
          view->Embed(w);
        } else if (auto core = weakCore.lock(); core && core->Desktop() != nullptr) {
          core->Desktop()->Release(w);
        }
      });
  // Kept under the target so that Forget and Close can drop it. The replies below hold it only
  // weakly and don't prolong it.
  windowSearches_[targetId] = search;
  view->onDrag = [self = weak_from_this(), targetId](const view::DragStep& step) {
    if (auto views = self.lock()) views->Drag(targetId, step);
  };
  DevToolsClient& client = core_->client();
  const std::weak_ptr<view::Desktop::Search> weakSearch = search;
  // Two round trips: the window's id first, then its move to the spot searched. The search is
  // marked as moved only when the second reply arrives. An error reply has no result, hence no
  // windowId, and ends the chain.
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

void BrowserViews::ShowPopup(const std::string& targetId, const std::string& sessionId) {
  view::Desktop* desktop = core_->Desktop();
  if (!view_ || desktop == nullptr) return;  // the opener is shown nowhere either
  DevToolsClient& client = core_->client();
  QRect bounds(0, 0, 800, 600);
  bool positioned = false;
  try {
    // Call hands back the result itself, while a Send callback gets the whole reply with "result"
    // inside. If Call throws, the popup keeps 800 by 600 at 0,0 and counts as unpositioned.
    const json asked =
        client.Call("Browser.getWindowForTarget", {{"targetId", targetId}}).value("bounds", json::object());
    bounds = QRect(asked.value("left", 0), asked.value("top", 0), asked.value("width", 800),
                   asked.value("height", 600));
    // Where the page asked for it, or where Chromium would have put it.
    positioned = true;
  } catch (const std::runtime_error&) {
    // A target that is already gone: its detachment follows.
  }
  // This only asks Chromium to close the target. The window's entry stays in the map until Forget
  // or Close removes it.
  auto closeTarget = [weakCore = std::weak_ptr<EngineCore>(core_), targetId] {
    if (auto core = weakCore.lock()) core->client().Send("Target.closeTarget", {{"targetId", targetId}});
  };
  std::unique_ptr<view::PopupWindow, view::PopupCloser> window(
      new view::PopupWindow(*desktop, bounds, positioned, closeTarget));
  HandShortcuts(window->view(), sessionId);
  ShowIn(targetId, window->view());
  popupWindows_[sessionId] = std::move(window);
}

// A child session (worker or frame) has no entry among the popups, so it gets null.
view::NativeView* BrowserViews::ViewOf(const Session& session) const {
  if (session.kind == Session::Kind::Page) return view_.data();
  const auto popup = popupWindows_.find(session.id);
  return popup == popupWindows_.end() || !popup->second ? nullptr : popup->second->view();
}

void BrowserViews::Forget(const Session& session) {
  // Searches are keyed by target, popup windows by session, so each needs its own id. Erasing a
  // missing key does nothing.
  windowSearches_.erase(session.targetId);
  // A popup that closed itself, or was closed, takes its window along.
  popupWindows_.erase(session.id);
}

void BrowserViews::Drag(const std::string& targetId, const view::DragStep& step) {
  // The page's session is known directly; a popup's is looked up by target, and the first match is
  // kept. With no match the drag is dropped.
  std::string sessionId = targetId == pageTarget_ ? pageSession_ : std::string();
  for (const auto& [id, session] : *sessions_) {
    if (sessionId.empty() && session.targetId == targetId) sessionId = id;
  }
  if (closed_ || sessionId.empty()) return;
  json items = json::array();
  // A text item "hi" becomes {"mimeType": "text/plain", "data": "hi"}.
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

void BrowserViews::HandShortcuts(view::NativeView* view, const std::string& sessionId) {
  if (view == nullptr) return;
  view->onPageShortcut = [self = weak_from_this(), sessionId](std::uint32_t keysym, std::uint16_t state,
                                                              bool press) {
    if (const auto views = self.lock()) views->ForwardShortcut(sessionId, keysym, state, press);
  };
}

void BrowserViews::ForwardShortcut(const std::string& sessionId, std::uint32_t keysym, std::uint16_t state,
                                   bool press) {
  // The view can still report keys after its session has left the shared map; those are dropped
  // here.
  if (closed_ || !sessions_->contains(sessionId)) return;
  json event = PageKeyEvent(keysym, state, press);
  // A null event means the key has no counterpart to send to the page.
  if (event.is_null()) return;
  core_->client().Send("Input.dispatchKeyEvent", std::move(event), sessionId);
}

void BrowserViews::Resize() {
  if (!closed_ && view_) view_->Fit();
}

void BrowserViews::Focus() {
  if (!closed_ && view_) view_->FocusPage();
}

void BrowserViews::Close() {
  // Set first, so that whatever the closing views still report is ignored. A second call finds
  // nothing left to close, which matters because the browser abandons its views again on
  // destruction.
  closed_ = true;
  if (view_) view_->Close();
  view_.clear();
  popupWindows_.clear();
  windowSearches_.clear();
}

}  // namespace plexo::chromium
