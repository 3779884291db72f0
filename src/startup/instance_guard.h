#pragma once

#include <string_view>

#include "platform/system/process_list.h"

namespace plexo::startup {

// Every process whose executable name holds this word (letter case as is)
// counts as a running copy of the product.
inline constexpr std::string_view kProductWord = "Plexoradian";

// One running copy of the executable is one process (the browser's helper
// processes have names of their own), so the calling copy alone gives this
// count and anything above it means another copy is running.
inline constexpr int kProcessesPerRunningCopy = 1;

// True when another copy is running. Decided from one snapshot of the process
// list; takes no lock and leaves no mark. A list that can't be read throws.
[[nodiscard]] bool check_for_multiple_instances(const platform::ProcessList& processes);

}  // namespace plexo::startup
