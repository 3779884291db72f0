#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QRect>

// Xlib's own name for its connection; the header itself would bring its
// macros (None, Bool, Status) into every file that includes this one.
using Display = struct _XDisplay;  // NOLINT(bugprone-reserved-identifier)

namespace plexo::testing {

// One window of the display's tree, as a window manager and a user see it.
struct WindowFacts {
  unsigned long id = 0;
  unsigned long parent = 0;
  QRect geometry;  // on the root window
  bool overrideRedirect = false;
  bool mapped = false;    // mapped itself (it may still be hidden by an unmapped ancestor)
  bool viewable = false;  // mapped with every ancestor: on the screen unless covered
  // A window the user meets as a window of its own: a child of the root,
  // or (where a manager runs) a window inside the manager's frame windows
  // only, at any depth (KWin nests frame, wrapper, client). A window inside
  // another client window (one carrying WM_STATE) is part of that client.
  bool topLevel = false;
  // The top-level window it lies in (itself when top-level).
  unsigned long topLevelAncestor = 0;
  long pid = -1;                // _NET_WM_PID, -1 without one
  std::string instance, klass;  // WM_CLASS
  std::string title;            // _NET_WM_NAME, else WM_NAME
  bool hasWindowType = false;   // _NET_WM_WINDOW_TYPE set
  std::optional<long> wmState;  // WM_STATE's state: 1 normal, 3 iconic
};

// What a user does at the X server, done with synthetic input (XTest), and
// what the user sees there (the root window's pixels); what the window
// manager, when one runs, was told and did.
// screen, when given and not display itself, names the display the user
// sees display on: under weston, the X server its output window is shown on
// (XWayland is rootless, its root's pixels are not what weston shows). The
// screen is then read from that window, pixel for pixel in display's
// coordinates (weston's one output at the origin of XWayland's root).
class XSession {
 public:
  explicit XSession(const std::string& display, const std::string& screen = {});
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  [[nodiscard]] QImage Screenshot() const;
  // Only the given part of the screen: quick enough to catch what shows
  // for a fraction of a second.
  [[nodiscard]] QImage Screenshot(const QRect& area) const;
  // A window's own pixels (its inside, whatever covers it on the screen).
  [[nodiscard]] QImage WindowPicture(unsigned long window) const;
  void Click(int x, int y);
  void MoveTo(int x, int y);
  // The first button's halves, for a press held until the page shows it.
  void Press();
  void Release();
  // One notch of the wheel away from the user (X button 4).
  void WheelUp();
  // Letters and digits, as typed on the keyboard.
  void Type(const std::string& text);
  // A key by its X name: "Down", "Return", "KP_Add".
  void Key(const std::string& name);
  // Asks a top-level window of process pid (the one titled `title`, or the
  // first when no title is given) to close, the way a window manager's close
  // button does (WM_DELETE_WINDOW). False when the process has no such window.
  bool RequestClose(pid_t pid, const std::string& title = {});
  // The same for the given window.
  bool RequestWindowClose(unsigned long window);
  // Whether process pid shows a top-level window titled `title`.
  [[nodiscard]] bool Shows(pid_t pid, const std::string& title) const;
  // The top-level window of process pid titled `title` (shown or not), or 0.
  [[nodiscard]] unsigned long WindowOf(pid_t pid, const std::string& title) const;

  // Whether a window manager runs (the root names its check window).
  [[nodiscard]] bool ManagerRuns() const;
  // The manager's list of the windows it manages (_NET_CLIENT_LIST).
  [[nodiscard]] std::vector<unsigned long> ClientList() const;
  // Every window below the root, parents before children.
  [[nodiscard]] std::vector<WindowFacts> Tree() const;
  [[nodiscard]] std::optional<WindowFacts> Facts(unsigned long window) const;

  // Makes window the active one the way a pager or taskbar does: with a
  // manager, _NET_ACTIVE_WINDOW from a pager (source 2), which also restores
  // a minimised window; without one, raised and given the input focus.
  void Activate(unsigned long window);
  // The window holding the input focus.
  [[nodiscard]] unsigned long Focus() const;
  // The windows under the pointer, from the root's child down to the
  // deepest, and whether someone holds a grab of the pointer.
  [[nodiscard]] std::string DescribePointer() const;

  // A plain window of the test's own, as another program on the desktop
  // would show: takes the focus when given, records the keys typed into it.
  unsigned long OpenWindow(const QRect& geometry, const std::string& title);
  // The text typed into a window of OpenWindow's so far.
  [[nodiscard]] std::string TypedInto(unsigned long window);

  // From now on, notes what clients ask of the manager at the root.
  void WatchRoot();
  // Whether, since WatchRoot, a client asked for window to be minimised
  // (WM_CHANGE_STATE to IconicState, as Qt and every toolkit sends it).
  [[nodiscard]] bool AskedToMinimise(unsigned long window);

 private:
  // Where the pointer is moved and pressed: where the user's hand is,
  // under weston the screen's display, whose pointer weston follows.
  [[nodiscard]] Display* Pointer() const;
  void PressKeycode(unsigned keycode, bool shifted = false);
  void Drain();
  // The mapped top-level window described above, or 0.
  [[nodiscard]] unsigned long TopLevel(pid_t pid, const std::string& title, bool viewable) const;
  Display* display_;
  Display* screen_ = nullptr;
  bool pointerInStep_ = false;  // weston's pointer where the screen's is (MoveTo)
  std::vector<std::pair<unsigned long, std::string>> typed_;
  std::vector<unsigned long> minimiseRequests_;
};

}  // namespace plexo::testing
