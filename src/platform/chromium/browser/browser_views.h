#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <QPointer>

#include "platform/chromium/browser/session.h"
#include "platform/chromium/engine_core.h"
#include "platform/chromium/view/native_view.h"
#include "platform/chromium/view/popup_window.h"

namespace plexo::chromium {

// What the user sees of one browser: its page's Chromium window inside the
// host window, each popup's in a window of the shell of its own, and what
// those views hand on to the page (drags from other programs, the browser
// shortcuts the shell takes).
class BrowserViews : public std::enable_shared_from_this<BrowserViews> {
 public:
  BrowserViews(std::shared_ptr<EngineCore> core, std::shared_ptr<const Sessions> sessions);

  // Shows the page of `targetId` in the native window `parentHandle`.
  void ShowPage(std::intptr_t parentHandle, const std::string& pageSession, const std::string& targetId);
  // A popup of the page, in a window of its own (none if the page has none).
  void ShowPopup(const std::string& targetId, const std::string& sessionId);
  // What the view of a page or popup session is; null if none.
  [[nodiscard]] view::NativeView* ViewOf(const Session& session) const;
  // The session ended: its window, or the search for it, goes.
  void Forget(const Session& session);
  // Chromium's window follows the frame; the page lays itself out at that size.
  void Resize();
  void Focus();
  // Every view closes; nothing more is relayed.
  void Close();

 private:
  // Finds the target's Chromium window and puts it into `view` once there.
  void ShowIn(const std::string& targetId, const QPointer<view::NativeView>& view);
  // A drag from another program over the page of targetId, carried out by
  // Chromium in that page.
  void Drag(const std::string& targetId, const view::DragStep& step);
  // The browser shortcuts the shell takes that the page gets all the same.
  void HandShortcuts(view::NativeView* view, const std::string& sessionId);
  void ForwardShortcut(const std::string& sessionId, std::uint32_t keysym, std::uint16_t state, bool press);

  std::shared_ptr<EngineCore> core_;
  std::shared_ptr<const Sessions> sessions_;
  std::string pageSession_;
  std::string pageTarget_;
  // What the user sees of the page, when it has a window to show it in.
  QPointer<view::NativeView> view_;
  // The popups' windows, by session.
  std::map<std::string, std::unique_ptr<view::PopupWindow, view::PopupCloser>> popupWindows_;
  // Searches for targets' windows still going on, by target.
  std::map<std::string, std::shared_ptr<void>> windowSearches_;
  bool closed_ = false;
};

}  // namespace plexo::chromium
