#pragma once

// What the tests against the real Chromium share: the errors the engine hands
// to the host's error hook, which their main installs, and driving the engine
// until a page has done what a test waits for.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/chromium/chromium_engine.h"
#include "platform/host/deployment.h"
#include "platform/host/error_hook.h"

namespace plexo::chromium {

std::vector<host::UncaughtError>& Uncaught();

// A program of the build the test starts: the environment's variable of
// that name when set (under_xvfb.sh names copies a user who can't reach the
// build tree can run), else the build's own path.
std::string BuiltProgram(const char* variable, const char* built);
// The test's Chromium: the bundle directory's subprocess link.
std::string Subprocess();

// The real engine for the deployment, initialised with the test's Chromium
// and an en-US locale, as the shell initialises it.
std::unique_ptr<ChromiumEngine> StartEngine(const host::Deployment& deployment,
                                            const engine::SwitchesMap& switches = {},
                                            ChromiumEngine::Options options = {});

// Runs the engine's step and Qt's events until done() holds or timeout passes.
bool PumpUntil(ChromiumEngine& engine, const std::function<bool()>& done, std::chrono::milliseconds timeout);

// The test page's result: its title after "done:", once the page has set it.
std::string PageResult(ChromiumEngine& engine, std::chrono::milliseconds timeout);

}  // namespace plexo::chromium
