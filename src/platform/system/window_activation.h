#pragma once

#include <cstdint>

namespace plexo::platform {

// Asks the windowing system to put a top-level window in front of the user
// with the keyboard. Qt's own activation tells a window manager it comes
// from the application, which managers preventing focus stealing may refuse
// (the window then only asks for attention); a request the user made
// elsewhere (such as starting the program again) is told as the user's.
class WindowActivation {
 public:
  virtual ~WindowActivation() = default;
  // `window` is the native id of a top-level window of this process.
  virtual void Activate(std::uintptr_t window) = 0;
};

// X11 through the application's own xcb connection: under a window manager
// an EWMH _NET_ACTIVE_WINDOW request on the user's behalf, and when the
// window is still not the active one a second later (weston's X window
// manager answers no such request) the window withdrawn and mapped anew;
// without a manager the window raised and given the input focus. Does
// nothing on other platforms (or before the application object exists).
class X11WindowActivation final : public WindowActivation {
 public:
  void Activate(std::uintptr_t window) override;
};

}  // namespace plexo::platform
