#pragma once

#include <string>
#include <vector>

namespace plexo::chromium {

// Said once on the console and in the error log whenever Chromium runs
// without its sandbox (as root it starts no other way): a page's code then
// runs with all the rights of the shell's user.
inline constexpr const char* kSandboxOffNotice =
    "Chromium's sandbox is off (--no-sandbox): web pages run with all the rights of the shell's user";

// Whether Chromium's command line turns its sandbox off.
[[nodiscard]] bool SandboxOff(const std::vector<std::string>& arguments);

// What Chromium said on its console when it ended at start because its
// sandbox could not start (no unprivileged user namespaces and no setuid
// helper): its own message without the log line's head ("No usable
// sandbox! ..."); "" when it said nothing of the kind.
[[nodiscard]] std::string SandboxFailure(const std::string& console);

}  // namespace plexo::chromium
