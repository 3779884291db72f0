#pragma once

#include <cstdint>
#include <vector>

namespace plexo::chromium::view {

// Browser accelerators that would take the user out of the shell's control:
// new windows and tabs, files opened or saved, page source, developer
// tools, closing the page, quitting the browser, browser-drawn menus and
// settings. Reload, zoom, find, printing (Ctrl+P: Chromium's print preview,
// as the page's window.print() opens it) and editing keys are not here:
// they keep working as in Chromium.
struct Shortcut {
  std::uint32_t keysym;
  std::uint16_t modifiers;  // X11 modifier bits: Shift, Control, Mod1 (Alt)
  // Swallow: nobody sees the key (Chromium reserves these for itself, so no
  // page gets them in plain Chromium either). ToPage: the page gets the key
  // as in plain Chromium, and may act on it; the browser's action stays
  // undone either way. CloseWindow: the shell's window closes.
  enum class Action { Swallow, ToPage, CloseWindow } action = Action::Swallow;
};

[[nodiscard]] const std::vector<Shortcut>& LeavingShortcuts();

// The variants of `modifiers` a key grab needs so that it still matches with
// Caps Lock or Num Lock on.
[[nodiscard]] std::vector<std::uint16_t> WithLockVariants(std::uint16_t modifiers, std::uint16_t numLockMask);

// Which shortcut a key press with `state` (its modifier bits, lock bits
// included) and `keysym` is, if any.
[[nodiscard]] const Shortcut* MatchShortcut(std::uint32_t keysym, std::uint16_t state,
                                            std::uint16_t numLockMask);

}  // namespace plexo::chromium::view
