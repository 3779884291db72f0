#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPoint>
#include <QPointer>

class QMenu;
class QWidget;

namespace plexo::chromium {

// What the page said was under the pointer when the user asked for a
// context menu (PageMenuScript's report).
struct MenuTarget {
  bool fromKeyboard = false;  // the menu key, not a click
  QPoint screen;              // where the page's event was, on the screen
  bool editable = false;
  bool readOnly = false;
  bool password = false;
  bool empty = true;       // the field holds nothing
  bool selection = false;  // text is selected there
  bool canUndo = false;
  bool canRedo = false;
  std::string link;   // the link's address, or empty
  std::string image;  // the image's address, or empty
};

// None for a report that is not one.
[[nodiscard]] std::optional<MenuTarget> ParseMenuReport(const std::string& payload);

enum class MenuCommand {
  OpenLinkInNewWindow,
  CopyLinkAddress,
  CopyImage,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  PastePlainText,
  SelectAll,
};

struct MenuItem {
  MenuCommand command;
  bool enabled = true;
};

// What the desktop's clipboard holds, as far as the menu cares.
struct ClipboardState {
  bool anything = false;
  bool text = false;
};

// The menu's items in Chromium's order, groups apart (an empty group is
// left out): the link's, the image's, then the editing commands in a field
// or Copy on selected text elsewhere. Each is enabled as Chromium would
// enable it. Opening a link in a new window is offered only for the
// product's own pages (`linkIsProducts`). Nothing at all: no menu.
[[nodiscard]] std::vector<std::vector<MenuItem>> MenuItems(const MenuTarget& target, ClipboardState clipboard,
                                                           bool linkIsProducts);

// The item's text, with its mnemonic.
[[nodiscard]] const char* MenuText(MenuCommand command);

// The Qt menu for the items, shown at `where` (screen coordinates) in the
// desktop's style, owned by `parent` and gone once closed; `chosen` runs
// from the event loop for the item the user picks.
QPointer<QMenu> ShowPageMenu(QWidget* parent, const std::vector<std::vector<MenuItem>>& items, QPoint where,
                             const std::function<void(MenuCommand)>& chosen);

}  // namespace plexo::chromium
