#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/chromium/view/redraw_echo.h"
#include "platform/chromium/view/window_choice.h"

struct xcb_connection_t;

namespace plexo::chromium::view {

// Chromium believes each of its page windows is a top-level window under a
// window manager. A real manager must never get hold of them: it would frame
// them, place them, give them back when they leave its frame, or fight to
// take them back (each manager does one of these). So the keeper takes
// Chromium's windows the moment the X server creates them, before Chromium can
// map them: override-redirect (no manager manages such a window) and into a
// hidden holding window of the keeper's own. From there a page window goes
// into the shell's window that shows it, and the keeper answers what Chromium
// asks of a window manager for it: its size and place, full screen,
// activation.
//
// It has an X11 connection of its own, opened before Chromium starts, so that
// it can act while the shell waits on Chromium (Drain from that wait) and
// before the shell has a Qt application at all.
class WindowKeeper {
 public:
  struct Hooks {
    // Chromium asked for full screen (or to leave it) for an embedded page.
    std::function<void(XWindow page, bool fullScreen)> fullScreen;
    // Chromium asked for its page window to be the active window.
    std::function<void(XWindow page)> activate;
    // The page's window title changed (the page's title).
    std::function<void(XWindow page, const std::string& title)> title;
  };

  // None when there is no X11 display to open.
  static std::unique_ptr<WindowKeeper> Open();
  ~WindowKeeper();
  WindowKeeper(const WindowKeeper&) = delete;
  WindowKeeper& operator=(const WindowKeeper&) = delete;

  // Whose windows to take: Chromium's browser process.
  void SetChromium(pid_t pid);
  void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }
  [[nodiscard]] int fd() const;
  // Handles every event the connection holds; never blocks.
  void Drain();
  // Windows a window manager got hold of after all wait to be taken back
  // (Settle, once they have been left alone for a moment).
  [[nodiscard]] bool Unsettled() const;
  void Settle();

  // Whether a window manager runs on the desktop (EWMH's check window).
  [[nodiscard]] bool ManagerRunning();
  // Where Chromium's windows wait, unseen, until they are shown.
  [[nodiscard]] XWindow holder() const { return holder_; }

  // The page window becomes the only child of `container`, filling it
  // (device pixels); the container's top-level is `topLevel`.
  void Embed(XWindow page, XWindow container, XWindow topLevel, int width, int height);
  void Fit(XWindow page, int width, int height);
  // Tells Chromium where its window is on the screen (its lists and menus
  // open there), after the shell's window moved.
  void TellPosition(XWindow page);
  // Back into the holding window, unseen, until Chromium destroys it.
  void Withdraw(XWindow page);
  void SetFocus(XWindow page, std::uint32_t time);
  // The top-level of an embedded page takes no focus itself: the manager
  // asks it (WM_TAKE_FOCUS) and the shell gives the focus to the page.
  void MakeGloballyActive(XWindow topLevel);

 private:
  struct Embedded {
    XWindow container = 0;
    XWindow topLevel = 0;
    int width = 1;
    int height = 1;
    bool fullScreen = false;
  };
  explicit WindowKeeper(xcb_connection_t* connection);
  std::uint32_t Atom(const char* name);
  bool IsChromiums(XWindow window);
  void Capture(XWindow window, int x, int y);
  // Unmaps the window and tells the manager on the root, so that it lets go.
  void WithdrawFromManager(XWindow window);
  // The manager's word of a withdrawal (ICCCM 4.1.4): a synthetic
  // UnmapNotify on the root.
  void TellWithdrawn(XWindow window);
  // Takes a window no manager holds: embedded where the shell shows it, or
  // into the holder.
  void Take(XWindow window);
  // Override-redirect, out of sight inside the holder.
  void IntoHolder(XWindow window);
  void Release(XWindow window);
  void Place(XWindow page, const Embedded& where);
  void Expose(XWindow page);
  // A full repaint of `page` once things have been quiet for a while, and
  // once more later.
  void Repaint(XWindow page);
  void SendConfigureNotify(XWindow page, const Embedded& where);
  void OnClientMessage(const void* message);
  void OnMapped(XWindow window);
  void OnReparented(XWindow window, XWindow parent);
  void Contest(XWindow window);
  // In a window of a manager's (a frame), not the root or one of the
  // keeper's or the shell's windows.
  [[nodiscard]] bool InManagersFrame(XWindow window);
  void Settle(XWindow window);
  [[nodiscard]] bool ManagedByOthers(XWindow window);
  [[nodiscard]] bool Unmapped(XWindow window);
  void Select(XWindow window, std::uint32_t events);
  // The number of one of the keeper's unmap or reparent requests.
  void Own(unsigned int sequence);
  void OnProperty(XWindow window, std::uint32_t atom);
  [[nodiscard]] std::string ReadTitle(XWindow window);
  [[nodiscard]] bool IsPageWindow(XWindow window);

  xcb_connection_t* connection_;
  // Embedded pages' drawing, shown again for a compositing manager.
  std::unique_ptr<RedrawEcho> echo_;
  XWindow root_ = 0;
  XWindow holder_ = 0;
  std::uint32_t idMask_ = 0;
  // Chromium's pid in each pid namespace it is in (the X server may be in
  // an outer one and names it so).
  std::set<pid_t> chromium_;
  Hooks hooks_;
  // Client id bases: Chromium's or not.
  std::map<std::uint32_t, bool> clients_;
  // Windows taken at creation, not (yet) embedded.
  std::set<XWindow> captured_;
  std::map<XWindow, Embedded> embedded_;
  // Moved or unmapped by someone else (a window manager that saw the window
  // first), with the time of the last such event: settled once quiet.
  std::map<XWindow, std::chrono::steady_clock::time_point> contested_;
  // Mapped by Chromium: mapped again wherever the keeper puts it back.
  std::set<XWindow> shown_;
  std::map<XWindow, int> withdrawals_;
  // Withdrawn from a manager that had framed them, until it lets go.
  std::set<XWindow> withdrawing_;
  // Withdrawn while framed but not yet mapped by the manager: unmapped once
  // it is.
  std::set<XWindow> unmapOnMap_;
  // Unmapped by someone else, or withdrawn: Chromium may have stopped
  // drawing it.
  std::set<XWindow> disturbed_;
  // Embedded pages to repaint in full, each at the times given.
  std::map<XWindow, std::vector<std::chrono::steady_clock::time_point>> repaints_;
  // The numbers of the keeper's latest unmap and reparent requests.
  std::set<std::uint16_t> own_;
  std::deque<std::uint16_t> ownOrder_;
  std::set<XWindow> globallyActive_;
  // What the keeper selected on each window.
  std::map<XWindow, std::uint32_t> selected_;
  // Made by a client the X server doesn't name as Chromium: waiting for the
  // window's own pid.
  std::set<XWindow> unsure_;
  std::uint32_t wmStateAtom_ = 0, netWmStateAtom_ = 0, fullScreenAtom_ = 0, activeAtom_ = 0;
  std::uint32_t netWmNameAtom_ = 0, utf8Atom_ = 0, wmHintsAtom_ = 0, transientAtom_ = 0;
  std::uint32_t typeAtom_ = 0, normalAtom_ = 0, pidAtom_ = 0, clientListAtom_ = 0, leaderAtom_ = 0;
};

}  // namespace plexo::chromium::view
