#include "platform/chromium/view/shortcuts.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <algorithm>

namespace plexo::chromium::view {

namespace {

constexpr std::uint16_t kShift = ShiftMask;
constexpr std::uint16_t kCtrl = ControlMask;
constexpr std::uint16_t kAlt = Mod1Mask;

}  // namespace

const std::vector<Shortcut>& LeavingShortcuts() {
  static const std::vector<Shortcut> shortcuts = [] {
    std::vector<Shortcut> list;
    auto swallow = [&list](std::uint32_t keysym, std::uint16_t modifiers) {
      list.push_back({keysym, modifiers, Shortcut::Action::Swallow});
    };
    auto add = [&list](std::uint32_t keysym, std::uint16_t modifiers) {
      list.push_back({keysym, modifiers, Shortcut::Action::ToPage});
    };
    // New windows and tabs, closing them, quitting: Chromium keeps these
    // from every page.
    for (const std::uint32_t key : {XK_n, XK_t, XK_w}) {
      swallow(key, kCtrl);
      swallow(key, kCtrl | kShift);
    }
    swallow(XK_q, kCtrl | kShift);
    swallow(XK_F4, kCtrl);
    // The profile's menu.
    add(XK_m, kCtrl | kShift);
    // Files, page source, history, downloads, bookmarks, the search box.
    for (const std::uint32_t key : {XK_o, XK_s, XK_u, XK_h, XK_j, XK_d, XK_b, XK_k, XK_e}) {
      add(key, kCtrl);
    }
    // Bookmarks, tab search, clearing data.
    for (const std::uint32_t key : {XK_o, XK_b, XK_d, XK_a, XK_Delete}) add(key, kCtrl | kShift);
    // Developer tools.
    for (const std::uint32_t key : {XK_i, XK_j, XK_c}) add(key, kCtrl | kShift);
    add(XK_F12, 0);
    add(XK_i, kAlt | kShift);  // feedback form
    // Browser menus, help, home page, full screen, task manager.
    for (const std::uint32_t key : {XK_f, XK_e, XK_Home}) add(key, kAlt);
    for (const std::uint32_t key : {XK_F1, XK_F10, XK_F11}) add(key, 0);
    // The task manager and the system's print dialog (around the preview):
    // Chromium acts on these even when the key comes over the pipe, which it
    // does for none of the others, so the page goes without them.
    swallow(XK_Escape, kShift);
    swallow(XK_p, kCtrl | kShift);
    // Alt+F4 would close only Chromium's window inside the frame: it closes
    // the shell's window instead, as on every other window of the desktop.
    list.push_back({XK_F4, kAlt, Shortcut::Action::CloseWindow});
    return list;
  }();
  return shortcuts;
}

std::vector<std::uint16_t> WithLockVariants(std::uint16_t modifiers, std::uint16_t numLockMask) {
  std::vector<std::uint16_t> variants = {modifiers, static_cast<std::uint16_t>(modifiers | LockMask)};
  if (numLockMask != 0) {
    variants.push_back(static_cast<std::uint16_t>(modifiers | numLockMask));
    variants.push_back(static_cast<std::uint16_t>(modifiers | numLockMask | LockMask));
  }
  return variants;
}

const Shortcut* MatchShortcut(std::uint32_t keysym, std::uint16_t state, std::uint16_t numLockMask) {
  const auto relevant =
      static_cast<std::uint16_t>(state & ~(LockMask | numLockMask) & (kShift | kCtrl | kAlt));
  // Letters come as lower-case keysyms with Shift in the state.
  if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
  const auto& shortcuts = LeavingShortcuts();
  const auto found = std::find_if(shortcuts.begin(), shortcuts.end(), [&](const Shortcut& shortcut) {
    return shortcut.keysym == keysym && shortcut.modifiers == relevant;
  });
  return found == shortcuts.end() ? nullptr : &*found;
}

}  // namespace plexo::chromium::view
