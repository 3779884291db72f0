#pragma once

#include <memory>
#include <string>
#include <vector>

namespace plexo::chromium {

class ProfileDirectory;

// What Qt and Chromium would otherwise keep outside the shell's own places
// goes into private directories of the run instead, removed on every end of
// the shell (a killed shell's at the next start, as profile directories are).

// Without a runtime directory of the user's (XDG_RUNTIME_DIR unset, or no
// directory private to the user), Qt warns on the console and makes
// /tmp/runtime-<user>, which stays; GTK inside Chromium then keeps its
// settings cache in ~/.cache/dconf. This gives both, through the process's
// environment (Chromium inherits it), the run's own: a private directory
// (0700, "plexo-runtime-XXXXXX") held for as long as the returned object
// lives, which is to outlive every Qt application object of the run (a
// message box after a failed start has one too); none when the user's own
// is used.
std::unique_ptr<ProfileDirectory> GiveRuntimeDirectory();

// The entries of Chromium's environment that differ from the shell's:
// - TMPDIR: Chromium keeps its SingletonSocket in a folder of its own under
//   it (/tmp/org.chromium.Chromium.XXXXXX), left behind whenever Chromium
//   does not end in order (killed, or its display gone first);
// - CHROME_CONFIG_HOME: the base of Chromium's default user-data folder.
//   --user-data-dir moves the profile but not the crash handler's database,
//   which would be made in the user's own ~/.config/chromium/Crash Reports.
//   This variable moves nothing else (the profile is --user-data-dir's);
//   XDG_CONFIG_HOME would do the same but also hide the user's GTK and font
//   settings from Chromium, and --crash-dumps-dir is not read by this build.
// Both folders are made here.
std::vector<std::string> ChromiumEnvironment(const std::string& profileDirectory);

}  // namespace plexo::chromium
