#pragma once

#include <QWidget>

#include "platform/system/window_activation.h"

namespace plexo::shell {

// Puts the main window in front of the user with the keyboard, as a second
// start of the program asks: full screen again when it was minimised (or
// hidden), raised, activated by Qt and by the windowing system on the
// user's behalf.
void ComeForward(QWidget& window, platform::WindowActivation& activation);

}  // namespace plexo::shell
