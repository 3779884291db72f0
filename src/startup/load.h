#pragma once

#include <string>
#include <string_view>

#include "platform/host/console.h"
#include "platform/host/runtime.h"
#include "platform/system/process_list.h"
#include "startup/running_copy.h"

namespace plexo::startup {

inline constexpr std::string_view kWelcomeLine = "Plexoradian desktop shell, (c) 2026 Plexoradian";
inline constexpr std::string_view kRefusalLine =
    "Can't spawn multiple instances of Plexoradian, sorry, aborting this process...";

// The values the load binds before the toolkit or the engine exists; the
// executable copies them into its Module once those are created.
struct Loaded {
  bool multiple_instance = false;
  std::string libcef_dll;
};

// The executable's first steps: the welcome line, then the single-instance
// guard. A refused copy asks the running one to come forward, prints the
// refusal line and asks the runtime for an orderly exit with status 0
// (RequestExit throws), so nothing after it runs; that is why this must come
// before the toolkit or the engine is touched. Errors of the steps (console,
// process list, working directory) propagate; what became of the request
// to the running copy changes nothing.
Loaded load(host::Console& console, host::Runtime& runtime, const platform::ProcessList& processes,
            RunningCopy& running);

// "libcef.dll" in the process's current working directory, as an absolute
// path. Kept for the shell's layout; nothing reads it.
[[nodiscard]] std::string LibcefDllPath();

}  // namespace plexo::startup
