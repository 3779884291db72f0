#pragma once

#include <string>

#include "platform/host/clock.h"
#include "platform/host/runtime.h"

namespace plexo::app {

// A settings mistake is the user's, not the program's: no stack trace, but the
// one line saying where and what (as SettingsError gives it) on standard
// error, the same line as a record in the error log (the bundle's, or the
// user's state directory when the bundle's can't be written) and, when an X
// display can be opened, in a message box, so that a start from the desktop's
// menu doesn't end without a word. Returns once the box is closed; the exit
// status for the start, 1.
int ReportSettingsError(const std::string& line, const host::Runtime& runtime, const host::Clock& clock,
                        int& argc, char** argv);

// The same for a machine the shell can't run on (engine::MachineProblem):
// the administrator's to mend, said in one line; `heading` is the box's.
int ReportStartProblem(const std::string& heading, const std::string& line, const host::Runtime& runtime,
                       const host::Clock& clock, int& argc, char** argv);

}  // namespace plexo::app
