#pragma once

#include "platform/engine/engine.h"
#include "platform/host/clock.h"
#include "platform/host/console.h"
#include "platform/host/deployment.h"
#include "platform/host/random.h"
#include "platform/host/runtime.h"
#include "platform/system/screen.h"

namespace plexo::shell {

// The platform pieces the window classes stand on. The start-up owns them
// (through its Module); every reference must outlive the windows.
struct ShellContext {
  engine::Engine& engine;
  host::Console& console;
  const host::Clock& clock;
  host::Random& random;
  const host::Deployment& deployment;
  const platform::Screen& screen;
  const host::Runtime& runtime;
};

}  // namespace plexo::shell
