#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

#include "platform/chromium/process/profile_directory.h"
#include "platform/engine/settings.h"

namespace plexo::chromium {

// Throws std::runtime_error naming the path unless it is an executable file.
void RequireExecutable(const std::string& path);

// Where Chromium's windows appear before the shell makes them its own: far
// off the screen, so that none is ever seen on its own.
inline constexpr int kAwayX = -20000;
inline constexpr int kAwayY = -20000;

// How Chromium's window is to be made.
struct WindowLaunch {
  std::string runClass;       // WM_CLASS class of this run's windows
  bool softwareOnly = false;  // no GPU process (it fails without direct rendering)
};

// Chromium's preferences for a fresh profile: none of the browser's own
// offers drawn over the page (saving passwords, translating, filling in
// addresses), which would lead out of the shell to the browser's settings;
// a page printed to PDF is saved into `downloadFolder` unless the user
// picks another place in the save dialog.
void WritePreferences(const std::string& profileDirectory, const std::string& downloadFolder);

// The shell's Downloads window tells of each download. Chromium would tell
// of it too: at each new download its toolbar's download button (which an
// app window has, hidden) starts an animation, a round badge with the
// download arrow flying from the page's bottom left up to that button,
// drawn over the page's left edge; and it opens its list of downloads under
// the button. An extension that turns Chromium's download interface off
// (chrome.downloads.setUiOptions, the way download managers replace it)
// leaves the button, the list and the badge out; downloads themselves and
// the DevTools events the shell follows them by go on as before. Written
// into the profile as a directory of its own, loaded with the command line.
void WriteDownloadNoticesOff(const std::string& profileDirectory);
std::string DownloadNoticesOffExtension(const std::string& profileDirectory);

// Chromium's command line after the program name: a single app window (no
// tabs, no toolbar) on X11, even in a Wayland session, off screen until the
// shell embeds it; driven over the CBOR pipe only, with no TCP DevTools port.
// The sandbox is off only for root (Chromium refuses to start as root with
// it), and then without the warning bar over the page. The extension above
// is loaded (together with any the caller names in load-extension). Then the
// caller's switches; the app's blank first page comes last.
std::vector<std::string> ChromiumArguments(const std::string& profileDirectory,
                                           const engine::SwitchesMap& switches, const std::string& locale,
                                           uid_t effectiveUser, const WindowLaunch& window);

}  // namespace plexo::chromium
