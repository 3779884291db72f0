#pragma once

#include <chrono>
#include <cstdint>
#include <map>

#include "platform/chromium/view/window_choice.h"

struct xcb_connection_t;

namespace plexo::chromium::view {

// A compositing manager shows each window from a copy it brings up to date
// as the X server reports the window's drawing. Mutter (GNOME's) misses a
// drawing that follows the one before by a few milliseconds, as the last
// frames of a page Chromium has just loaded often do, and goes on showing the
// window as it was before (white, or the page before) until something draws
// there again, which on a still page may be never. So once an embedded page
// has stopped drawing for a moment, the area it drew is copied onto itself:
// the same pixels, drawn once more on their own, which the manager takes.
// Twice, the second time later, for a manager that is slow to catch up. Only
// while a compositing manager runs: without one the screen is the window.
class RedrawEcho {
 public:
  // The connection's first screen's compositing manager.
  explicit RedrawEcho(xcb_connection_t* connection);
  ~RedrawEcho();
  RedrawEcho(const RedrawEcho&) = delete;
  RedrawEcho& operator=(const RedrawEcho&) = delete;

  void Watch(XWindow window);
  void Forget(XWindow window);
  // The window was destroyed (and its damage with it).
  void Gone(XWindow window);
  // Whether `generic` (an xcb_generic_event_t) was a report of drawing,
  // handled here.
  bool OnEvent(const void* generic);
  // Echoes what is due.
  void Step(std::chrono::steady_clock::time_point now);
  [[nodiscard]] bool Pending() const;

 private:
  struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    [[nodiscard]] bool empty() const { return right <= left || bottom <= top; }
  };
  struct Watched {
    std::uint32_t damage = 0;
    std::uint32_t gc = 0;
    // What the page drew since its last echoes, and when it last drew.
    Box drawn;
    std::chrono::steady_clock::time_point last;
    int echoes = 0;
    // The number of the latest copy: the drawing it reports is the echo's own.
    std::uint32_t echoSequence = 0;
  };
  [[nodiscard]] bool Compositing();
  void Echo(XWindow window, Watched& watched);

  xcb_connection_t* connection_;
  std::uint8_t firstEvent_ = 0;
  bool available_ = false;
  std::uint32_t compositorAtom_ = 0;
  std::map<XWindow, Watched> watched_;
};

}  // namespace plexo::chromium::view
