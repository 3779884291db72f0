#pragma once

// The user's mouse and keyboard, as Qt delivers them to the view of a page,
// turned into the parameters of Chromium's Input.dispatchMouseEvent and
// Input.dispatchKeyEvent. Pure functions: no widget, no Chromium.

#include <Qt>

#include <nlohmann/json.hpp>

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

namespace plexo::chromium::input {

// Page CSS pixels per widget pixel, when the frame shown is scaled to fit.
struct Scale {
  double x = 1.0;
  double y = 1.0;
};

// Alt=1, Ctrl=2, Meta=4, Shift=8.
int Modifiers(Qt::KeyboardModifiers modifiers);
// Left=1, Right=2, Middle=4, Back=8, Forward=16.
int Buttons(Qt::MouseButtons buttons);
// "left", "middle", "right", "back", "forward" or "none".
const char* ButtonName(Qt::MouseButton button);

// A press, double click, release or move. A double click is the second
// press of a pair: `clickCount` says which click a press or release is.
nlohmann::json MouseParams(const QMouseEvent& event, Scale scale, int clickCount);
nlohmann::json WheelParams(const QWheelEvent& event, Scale scale);
// A press gives "keyDown" with text for a printable key, "rawKeyDown" for
// any other; a release gives "keyUp".
nlohmann::json KeyParams(const QKeyEvent& event);

// Pixels scrolled per notch of a wheel that reports only angles.
inline constexpr double kPixelsPerNotch = 100.0;

}  // namespace plexo::chromium::input
