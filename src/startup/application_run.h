#pragma once

#include <string>

#include "platform/engine/settings.h"
#include "startup/module.h"

namespace plexo::startup {

// Records the bundle directory the debug log and the error log go to. No
// check: the value is used as given.
void set_meipass(Module& module, std::string newpass);

// The shell's main routine: installs the error hook, starts the engine, shows
// the main window full screen and runs the event loop; once the loop has
// ended it stops the message-loop timer and shuts the engine down. Catches
// nothing: an error ends it at the step that raised it.
void everything(Module& module);

// The engine's application settings without the subprocess path.
[[nodiscard]] engine::SettingsMap BaseSettings(const std::string& meipass);
[[nodiscard]] engine::SwitchesMap CommandLineSwitches(const host::Deployment& deployment);

}  // namespace plexo::startup
