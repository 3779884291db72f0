#pragma once

#include <string>

namespace plexo::chromium {

// Script run in every document before its own, for the shell's context
// menu. A right-click (or the menu key) whose `contextmenu` event the page
// left alone is kept from Chromium's own menu (which offers saving,
// printing, the page's source and developer tools) and reported on the
// binding `channel` instead: what is under the pointer (an editable field
// and what it can do, selected text, a link, an image) and where. A page
// that prevents the event's default shows its own menu, and nothing is
// reported. The report is one JSON text; ParseMenuReport reads it.
[[nodiscard]] std::string PageMenuScript(const std::string& channel);

}  // namespace plexo::chromium
