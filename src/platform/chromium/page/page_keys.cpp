/*
 * Builds the JSON parameters of a protocol key event from an X11 key. PageKeyEvent works letters
 * out by arithmetic and looks other keys up in two tables, one for modifier keys and one for named
 * keys. A modifier key also corrects the state before Modifiers translates it into the protocol's
 * bits.
 */
#include "platform/chromium/page/page_keys.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <string>

namespace plexo::chromium {

namespace {

struct Named {
  std::uint32_t keysym;
  const char* key;
  const char* code;
  int keyCode;
};

// The modifier keys themselves, let go while a shortcut's key is still down.
struct Modifier {
  std::uint32_t keysym;
  const char* key;
  const char* code;
  int keyCode;
  std::uint16_t mask;
};

constexpr Modifier kModifiers[] = {
    {XK_Control_L, "Control", "ControlLeft", 17, ControlMask},
    {XK_Control_R, "Control", "ControlRight", 17, ControlMask},
    {XK_Shift_L, "Shift", "ShiftLeft", 16, ShiftMask},
    {XK_Shift_R, "Shift", "ShiftRight", 16, ShiftMask},
    {XK_Alt_L, "Alt", "AltLeft", 18, Mod1Mask},
    {XK_Alt_R, "Alt", "AltRight", 18, Mod1Mask},
};

constexpr Named kNamed[] = {
    {XK_Escape, "Escape", "Escape", 27},
    {XK_Delete, "Delete", "Delete", 46},
    {XK_Home, "Home", "Home", 36},
    {XK_F1, "F1", "F1", 112},
    {XK_F4, "F4", "F4", 115},
    {XK_F10, "F10", "F10", 121},
    {XK_F11, "F11", "F11", 122},
    {XK_F12, "F12", "F12", 123},
};

// Chromium's modifier bits in the protocol: Alt 1, Ctrl 2, Meta 4, Shift 8.
int Modifiers(std::uint16_t state) {
  // Bit 4 is never set here, and other X11 state bits such as Caps Lock are dropped. Control with
  // Shift gives 2 | 8 = 10.
  int modifiers = 0;
  if ((state & Mod1Mask) != 0) modifiers |= 1;
  if ((state & ControlMask) != 0) modifiers |= 2;
  if ((state & ShiftMask) != 0) modifiers |= 8;
  return modifiers;
}

}  // namespace

nlohmann::json PageKeyEvent(std::uint32_t keysym, std::uint16_t state, bool press) {
  // Capital keysyms are folded into small ones, so one range covers both; ShiftMask alone then
  // decides the case of key.
  if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
  std::string key;
  std::string code;
  int keyCode = 0;
  if (keysym >= XK_a && keysym <= XK_z) {
    const char upper = static_cast<char>('A' + (keysym - XK_a));
    const bool shifted = (state & ShiftMask) != 0;
    key = std::string(1, shifted ? upper : static_cast<char>('a' + (keysym - XK_a)));
    code = std::string("Key") + upper;
    // The key code is the capital's, shifted or not: XK_t with ControlMask gives key "t", code
    // "KeyT" and 84.
    keyCode = static_cast<int>(XK_A + (keysym - XK_a));
  } else {
    for (const Modifier& modifier : kModifiers) {
      if (modifier.keysym != keysym) continue;
      key = modifier.key;
      code = modifier.code;
      keyCode = modifier.keyCode;
      // X11 gives the state before the key; the page sees it after.
      state = static_cast<std::uint16_t>(press ? state | modifier.mask : state & ~modifier.mask);
    }
    for (const Named& named : kNamed) {
      if (named.keysym == keysym) {
        key = named.key;
        code = named.code;
        keyCode = named.keyCode;
      }
    }
  }
  // No branch matched, so the result is a JSON null, not an empty object.
  if (key.empty()) return nullptr;
  // Each inner list is a pair that starts with a string, which makes nlohmann build an object
  // rather than an array.
  return {{"type", press ? "rawKeyDown" : "keyUp"},
          {"modifiers", Modifiers(state)},
          {"key", key},
          {"code", code},
          {"windowsVirtualKeyCode", keyCode},
          {"nativeVirtualKeyCode", keyCode}};
}

}  // namespace plexo::chromium
