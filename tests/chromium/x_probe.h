#pragma once

// What a user would see and do on the test's X11 display, seen from outside
// the shell: pixels on the screen, windows Chromium has mapped, the pointer's
// cursor, and input through the desktop's own tools (xdotool, xclip).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QColor>
#include <QPoint>
#include <QRect>

namespace plexo::testing {

struct ShownWindow {
  std::uint32_t id = 0;
  QRect geometry;  // on the root window
  bool overrideRedirect = false;
  // A window of its own to the user: a child of the root window, or a
  // client window inside a window manager's frame.
  bool topLevel = false;
  std::string name;
};

// For failure messages: which window, where, as what.
void PrintTo(const ShownWindow& window, std::ostream* out);

class XProbe {
 public:
  XProbe();
  ~XProbe();
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;

  [[nodiscard]] QColor Pixel(int x, int y);
  // Where the window's top-left corner lies on the screen, as the X server
  // has it (a window manager may have framed or moved it); null when the
  // window is gone.
  [[nodiscard]] std::optional<QPoint> Origin(std::uint32_t window);
  // The viewable child of the root on top at `at` (a manager's frame, or a
  // window of its own), and the one holding `window`; 0 for none.
  [[nodiscard]] std::uint32_t TopLevelAt(QPoint at);
  [[nodiscard]] std::uint32_t TopLevelOf(std::uint32_t window);
  // Viewable windows, at any depth, that carry the process's _NET_WM_PID.
  [[nodiscard]] std::vector<ShownWindow> ShownWindowsOf(pid_t pid);
  // Viewable top-level windows whose name contains `text`.
  [[nodiscard]] std::vector<ShownWindow> ShownWindowsNamed(const std::string& text);
  // The pointer's cursor image, as a digest of its size and pixels.
  [[nodiscard]] std::string CursorDigest();

 private:
  struct Connection;
  Connection* x_;
};

// Runs a command line through /bin/sh on the test's display; answers its
// standard output. Fails the test when the command fails.
std::string Shell(const std::string& command);

// Saves a screenshot of the whole display when PLEXO_TEST_SHOTS names a
// directory (for looking at what a test saw).
void Screenshot(const std::string& name);

}  // namespace plexo::testing
