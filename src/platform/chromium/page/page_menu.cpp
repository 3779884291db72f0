/*
 * Turns a page's context menu report into a Qt popup. ParseMenuReport reads the JSON text into a
 * MenuTarget, MenuItems derives groups of commands from it and the clipboard's state, and
 * ShowPageMenu builds the menu and passes the picked command to the callback. Fields that are
 * missing or of the wrong type fall back to defaults instead of throwing.
 */
#include "platform/chromium/page/page_menu.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>

#include <nlohmann/json.hpp>

namespace plexo::chromium {

namespace {

using nlohmann::json;

// The type is checked before get, which would throw on a mismatch; a number 1 reads as false, like
// a missing key.
bool Flag(const json& report, const char* key) {
  const auto found = report.find(key);
  return found != report.end() && found->is_boolean() && found->get<bool>();
}

std::string Text(const json& report, const char* key) {
  const auto found = report.find(key);
  return found != report.end() && found->is_string() ? found->get<std::string>() : std::string();
}

int Number(const json& report, const char* key) {
  const auto found = report.find(key);
  if (found == report.end() || !found->is_number()) return 0;
  const double value = found->get<double>();
  // The range is checked while the value is still a double, because converting one that doesn't
  // fit an int is undefined. 12.7 becomes 12, and 2e6 becomes 0.
  if (value < -1e6 || value > 1e6) return 0;
  return static_cast<int>(value);
}

QKeySequence ShortcutOf(MenuCommand command) {
  switch (command) {
    case MenuCommand::Undo:
      return {Qt::CTRL | Qt::Key_Z};
    case MenuCommand::Redo:
      return {Qt::CTRL | Qt::SHIFT | Qt::Key_Z};
    case MenuCommand::Cut:
      return {Qt::CTRL | Qt::Key_X};
    case MenuCommand::Copy:
      return {Qt::CTRL | Qt::Key_C};
    case MenuCommand::Paste:
      return {Qt::CTRL | Qt::Key_V};
    case MenuCommand::PastePlainText:
      return {Qt::CTRL | Qt::SHIFT | Qt::Key_V};
    case MenuCommand::SelectAll:
      return {Qt::CTRL | Qt::Key_A};
    // Commands without a shortcut give an empty sequence, which ShowPageMenu tests for.
    default:
      return {};
  }
}

}  // namespace

std::optional<MenuTarget> ParseMenuReport(const std::string& payload) {
  // With exceptions off, malformed text gives a discarded value, which the object test below turns
  // away too.
  const json report = json::parse(payload, nullptr, false);
  if (!report.is_object()) return std::nullopt;
  MenuTarget target;
  // A missing button reads as 0 and so counts as a click.
  target.fromKeyboard = Number(report, "button") == -1;
  target.screen = QPoint(Number(report, "x"), Number(report, "y"));
  target.editable = Flag(report, "editable");
  target.readOnly = Flag(report, "readOnly");
  target.password = Flag(report, "password");
  // A report without this key counts as an empty field, which leaves Select all disabled; Flag
  // alone would have said the opposite.
  target.empty = report.contains("empty") ? Flag(report, "empty") : true;
  target.selection = Flag(report, "selection");
  target.canUndo = Flag(report, "undo");
  target.canRedo = Flag(report, "redo");
  target.link = Text(report, "link");
  target.image = Text(report, "image");
  return target;
}

std::vector<std::vector<MenuItem>> MenuItems(const MenuTarget& target, ClipboardState clipboard,
                                             bool linkIsProducts) {
  std::vector<std::vector<MenuItem>> groups;
  if (!target.link.empty()) {
    std::vector<MenuItem> link;
    if (linkIsProducts) link.push_back({MenuCommand::OpenLinkInNewWindow});
    link.push_back({MenuCommand::CopyLinkAddress});
    groups.push_back(std::move(link));
  }
  if (!target.image.empty()) groups.push_back({{MenuCommand::CopyImage}});
  // A password never leaves its field (Chromium copies none either).
  const bool copyable = target.selection && !target.password;
  // In a field the commands that can't run are listed but disabled. A filled read-only field with
  // a selection enables just Copy and Select all.
  if (target.editable) {
    const bool writable = !target.readOnly;
    groups.push_back(
        {{MenuCommand::Undo, writable && target.canUndo}, {MenuCommand::Redo, writable && target.canRedo}});
    groups.push_back({{MenuCommand::Cut, writable && copyable},
                      {MenuCommand::Copy, copyable},
                      {MenuCommand::Paste, writable && clipboard.anything},
                      {MenuCommand::PastePlainText, writable && clipboard.text}});
    groups.push_back({{MenuCommand::SelectAll, !target.empty}});
  } else if (copyable) {
    // Outside a field Copy is left out when it can't run, so a target with no link, image or
    // copyable selection gives no groups.
    groups.push_back({{MenuCommand::Copy}});
  }
  return groups;
}

// Items of different groups can share one menu, so the letters after & all differ; a new text
// needs a letter not yet taken.
const char* MenuText(MenuCommand command) {
  switch (command) {
    case MenuCommand::OpenLinkInNewWindow:
      return "Open link in new &window";
    case MenuCommand::CopyLinkAddress:
      return "Copy link addr&ess";
    case MenuCommand::CopyImage:
      return "Cop&y image";
    case MenuCommand::Undo:
      return "&Undo";
    case MenuCommand::Redo:
      return "&Redo";
    case MenuCommand::Cut:
      return "Cu&t";
    case MenuCommand::Copy:
      return "&Copy";
    case MenuCommand::Paste:
      return "&Paste";
    case MenuCommand::PastePlainText:
      return "Paste as plain te&xt";
    case MenuCommand::SelectAll:
      return "Select &all";
  }
  return "";
}

QPointer<QMenu> ShowPageMenu(QWidget* parent, const std::vector<std::vector<MenuItem>>& items, QPoint where,
                             const std::function<void(MenuCommand)>& chosen) {
  if (items.empty()) return nullptr;
  auto* menu = new QMenu(parent);
  // The menu deletes itself on closing, and the returned QPointer then turns null.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const auto& group : items) {
    // The menu is empty just before the first group, so separators fall between groups and never
    // lead.
    if (!menu->isEmpty()) menu->addSeparator();
    for (const MenuItem& item : group) {
      QAction* action = menu->addAction(QString::fromUtf8(MenuText(item.command)));
      action->setEnabled(item.enabled);
      // Shown as a hint beside the item, as in Chromium's menu; the keys
      // themselves go to the page, not to this menu.
      if (const QKeySequence keys = ShortcutOf(item.command); !keys.isEmpty()) {
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setShortcutVisibleInContextMenu(true);
      }
      // popup returns while the menu is still open, so the handler keeps copies of the command and
      // of chosen rather than references to the caller's arguments.
      const MenuCommand command = item.command;
      // Carried out once the menu is gone: the page gets its keyboard back first.
      QObject::connect(action, &QAction::triggered, menu, [menu, command, chosen] {
        // A queued call is dropped when its context object is destroyed. The closing menu would
        // take the call with it, so the parent carries it, or the application when there is no
        // parent.
        QObject* context = menu->parent() != nullptr ? menu->parent() : QCoreApplication::instance();
        QMetaObject::invokeMethod(
            context, [chosen, command] { chosen(command); }, Qt::QueuedConnection);
      });
    }
  }
  menu->popup(where);
  return menu;
}

}  // namespace plexo::chromium
