#pragma once

#include <string>

#include "platform/host/error_hook.h"
#include "startup/module.h"

namespace plexo::startup {

// The shell's last line of defence for an error nothing else handled: appends
// a time-stamped record to "error.log" in the bundle directory (MEIPASS), in
// the engine's "string_encoding" ("utf-8" when that can't be had); when that
// fails, a warning line, then the same record into "error.log" in the
// runtime's state directory and a line naming it (or a second warning); prints the
// error on the console in ASCII, stops and shuts the engine down and ends the
// process at once with status 1. Only the encoding lookup and the log write
// are allowed to fail quietly (a warning line); whatever else fails, the
// process still ends with status 1.
[[noreturn]] void ExceptHook(const host::UncaughtError& error, Module& module);

// A line whoever runs the shell must know of although nothing failed: on
// the console and, as a record, in the error log where an error's record
// would go (with the same warnings when it can't be written).
void RecordNotice(const std::string& line, Module& module);

// Makes ExceptHook the process's uncaught-error hook. module must outlive
// every later error, which in practice means the rest of the process.
void InstallExceptHook(Module& module);

}  // namespace plexo::startup
