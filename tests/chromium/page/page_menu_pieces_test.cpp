// The shell's context menu as a table of what is under the pointer, and the
// keys the page gets for shortcuts the shell takes from Chromium: the cases
// the real-browser tests don't reach (passwords, read-only fields, the menu
// key, the keys let go while a shortcut is down).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/chromium/page/page_keys.h"
#include "platform/chromium/page/page_menu.h"

// After Qt's headers, whose names X11's macros would take.
#include <X11/X.h>
#include <X11/keysym.h>

namespace plexo::chromium {
namespace {

using C = MenuCommand;

// The items as "Text" or "(Text)" when disabled, groups apart by "|".
std::string Shown(const std::vector<std::vector<MenuItem>>& groups) {
  std::string text;
  for (const auto& group : groups) {
    if (!text.empty()) text += " | ";
    for (std::size_t i = 0; i < group.size(); ++i) {
      std::string name = MenuText(group[i].command);
      name.erase(std::remove(name.begin(), name.end(), '&'), name.end());
      text += (i == 0 ? "" : ", ") + (group[i].enabled ? name : "(" + name + ")");
    }
  }
  return text;
}

TEST(MenuItems, EnabledAsChromiumWouldEnableThem) {
  struct Case {
    const char* report;
    bool products;
    const char* shown;
  };
  const Case cases[] = {
      {R"({"editable":true,"empty":false,"selection":true,"undo":true})", false,
       "Undo, (Redo) | Cut, Copy, Paste, Paste as plain text | Select all"},
      // A password can be replaced, never copied out.
      {R"({"editable":true,"password":true,"empty":false,"selection":true})", false,
       "(Undo), (Redo) | (Cut), (Copy), Paste, Paste as plain text | Select all"},
      // Read only: what is there can be selected and copied, nothing changed.
      {R"({"editable":true,"readOnly":true,"empty":false,"selection":true,"undo":true})", false,
       "(Undo), (Redo) | (Cut), Copy, (Paste), (Paste as plain text) | Select all"},
      {R"({"selection":true})", false, "Copy"},
      {R"({"link":"https://plexo.test:80/a","image":"https://plexo.test:80/i.png","selection":true})", true,
       "Open link in new window, Copy link address | Copy image | Copy"},
      {R"({"link":"https://elsewhere.test/"})", false, "Copy link address"},
      {R"({"selection":false})", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    const auto target = ParseMenuReport(c.report);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(Shown(MenuItems(*target, {.anything = true, .text = true}, c.products)), c.shown);
  }
  // An empty clipboard: nothing to paste; an image only: not as plain text.
  const auto field = ParseMenuReport(R"({"editable":true})");
  EXPECT_EQ(Shown(MenuItems(*field, {}, false)),
            "(Undo), (Redo) | (Cut), (Copy), (Paste), (Paste as plain text) | (Select all)");
  EXPECT_EQ(Shown(MenuItems(*field, {.anything = true, .text = false}, false)),
            "(Undo), (Redo) | (Cut), (Copy), Paste, (Paste as plain text) | (Select all)");
}

TEST(ParseMenuReport, TheMenuKeyAndWhatIsNoReport) {
  const auto key = ParseMenuReport(R"({"button":-1,"x":40.5,"y":18})");
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(key->fromKeyboard);
  EXPECT_EQ(key->screen, QPoint(40, 18));
  EXPECT_FALSE(ParseMenuReport(R"({"button":2,"x":1e300})")->fromKeyboard);
  EXPECT_FALSE(ParseMenuReport("[1]").has_value());
  EXPECT_FALSE(ParseMenuReport("not json").has_value());
}

TEST(PageKeyEvent, AsThePageWouldSeeTheKeyInPlainChromium) {
  EXPECT_EQ(PageKeyEvent(XK_s, ControlMask, true), nlohmann::json({{"type", "rawKeyDown"},
                                                                   {"modifiers", 2},
                                                                   {"key", "s"},
                                                                   {"code", "KeyS"},
                                                                   {"windowsVirtualKeyCode", 83},
                                                                   {"nativeVirtualKeyCode", 83}}));
  const auto shifted = PageKeyEvent(XK_I, ControlMask | ShiftMask, true);
  EXPECT_EQ(shifted["key"], "I");
  EXPECT_EQ(shifted["modifiers"], 10);
  EXPECT_EQ(PageKeyEvent(XK_F1, 0, false)["type"], "keyUp");
  // Ctrl let go: the page's keyup no longer counts it as held.
  const auto control = PageKeyEvent(XK_Control_L, ControlMask, false);
  EXPECT_EQ(control["key"], "Control");
  EXPECT_EQ(control["modifiers"], 0);
  EXPECT_EQ(PageKeyEvent(XK_Shift_L, ControlMask, true)["modifiers"], 10);
  EXPECT_TRUE(PageKeyEvent(XK_Tab, 0, true).is_null());
}

}  // namespace
}  // namespace plexo::chromium
