#pragma once

#include <string>

namespace plexo::chromium::view {

// Script run in every document before its own, keeping the browser's own
// ways out of the shell closed:
// - New windows a page opens are popup windows, which the shell shows as
//   windows of its own. From an app window Chromium would open a link with
//   target=_blank, a modified click on a link and window.open without
//   features in a full browser window instead (tabs, address bar, menu).
// (Chromium's own context menu is kept closed by the shell's menu script,
// PageMenuScript.)
[[nodiscard]] const std::string& ShellRulesScript();

}  // namespace plexo::chromium::view
