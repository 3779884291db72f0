#pragma once

// What the tests against the real Chromium share: the errors the engine hands
// to the host's error hook, which their main installs.

#include <vector>

#include "platform/host/error_hook.h"

namespace plexo::chromium {

std::vector<host::UncaughtError>& Uncaught();

}  // namespace plexo::chromium
