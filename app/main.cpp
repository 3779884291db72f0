// The Plexoradian executable: the load (welcome line, single-instance guard)
// and then the shell's main routine.

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/chromium/chromium_engine.h"
#include "platform/chromium/process/private_places.h"
#include "platform/chromium/process/profile_directory.h"
#include "platform/engine/engine.h"
#include "platform/host/clock.h"
#include "platform/host/console.h"
#include "platform/host/deployment.h"
#include "platform/host/error_hook.h"
#include "platform/host/instance_socket.h"
#include "platform/host/random.h"
#include "platform/host/runtime.h"
#include "platform/system/process_list.h"
#include "platform/system/screen.h"
#include "settings_failure.h"
#include "startup/application_run.h"
#include "startup/load.h"
#include "startup/module.h"
#include "startup/running_copy.h"
#include "usage.h"

namespace {

// Allocations from this size up are mapped of their own (glibc's initial
// threshold, kept fixed).
constexpr int kMmapThreshold = 128 * 1024;

// Before the shell's hook is installed the host handles an error alone, the
// way an interpreter does: the error on standard error and status 1.
int ReportWithoutHook(const std::exception_ptr& error) {
  for (const std::string& entry : plexo::host::FormatException(plexo::host::Describe(error))) {
    std::fputs(entry.c_str(), stderr);
  }
  std::fflush(stderr);
  return 1;
}

// The installed hook refers to the module and the engine: it goes with them.
class HookRemoval {
 public:
  HookRemoval() = default;
  ~HookRemoval() { plexo::host::InstallErrorHook({}); }
  HookRemoval(const HookRemoval&) = delete;
  HookRemoval& operator=(const HookRemoval&) = delete;
};

// Where this shell listens for later starts; none (and a warning) when the
// user has no private place for the socket: the shell runs on without.
// Asked before the engine starts, which may give Qt and Chromium a runtime
// directory of the run's own: the socket's place is the user's, for later
// starts to find.
plexo::host::SocketPlace InstanceSocket() {
  plexo::host::SocketPlace place = plexo::host::InstanceSocketPlace();
  if (!place.socket) {
    std::fprintf(stderr, "Plexoradian: a later start can't bring this window forward: %s\n",
                 place.why.c_str());
  }
  return place;
}

// The shell's run on a started engine: the rest of the host pieces, the module
// values, the bundle directory, then the main routine (which installs the
// error hook as its first step). An error leaving the main routine reaches
// the hook here, while the module and the engine it refers to still exist.
int RunShell(const plexo::startup::Loaded& loaded, plexo::host::Console& console,
             plexo::host::Runtime& runtime, const plexo::platform::ProcessList& processes,
             const plexo::host::Deployment& deployment, plexo::engine::Engine& engine,
             plexo::host::SocketPlace instanceSocket, std::shared_ptr<void> runtimeDirectory, int& argc,
             char** argv) {
  const plexo::host::SystemClock clock;
  plexo::host::SystemRandom random;
  const plexo::platform::QtScreen screen;
  plexo::startup::Module module{console,
                                runtime,
                                clock,
                                random,
                                processes,
                                screen,
                                engine,
                                deployment,
                                loaded.multiple_instance,
                                loaded.libcef_dll,
                                "",
                                std::move(instanceSocket),
                                nullptr,
                                std::move(runtimeDirectory)};
  const HookRemoval hookRemoval;
  if (const std::optional<std::string> bundle = runtime.BundleDirectory()) {
    plexo::startup::set_meipass(module, *bundle);
  }
  try {
    plexo::startup::everything(module);
  } catch (const plexo::host::ExitRequest&) {
    throw;  // an orderly exit, not an error
  } catch (const plexo::engine::MachineProblem& problem) {
    // No fault of the program: one line, no traceback. Said while the
    // module, and with it the runtime directory its box needs, is still here.
    return plexo::app::ReportStartProblem("Plexoradian can't start on this machine.", problem.what(), runtime,
                                          clock, argc, argv);
  } catch (...) {
    if (!plexo::host::HasErrorHook()) throw;
    plexo::host::ReportUncaught(std::current_exception());  // ends the process
    throw;
  }
  return 0;
}

int Run(int& argc, char** argv) {
  plexo::host::StdoutConsole console;
  plexo::host::ProcessRuntime runtime(argc, argv);
  const plexo::platform::ProcProcessList processes;

  // Refused copies leave here through ExitRequest, before Qt or the engine
  // exists, once they have asked the running copy to come forward.
  plexo::startup::SocketRunningCopy running;
  const plexo::startup::Loaded loaded = plexo::startup::load(console, runtime, processes, running);

  // Before anything of Qt or Chromium, which both look for one, but after the
  // guard: a refused copy makes nothing. The socket's place is asked first,
  // from the user's own environment.
  plexo::host::SocketPlace instanceSocket = InstanceSocket();
  std::shared_ptr<void> runtimeDirectory = plexo::chromium::GiveRuntimeDirectory();

  // The engine object only now, after the guard: a refused copy never touches it.
  std::optional<plexo::host::Deployment> deployment;
  try {
    deployment = plexo::host::Deployment::Load();
  } catch (const plexo::host::SettingsError& mistake) {
    return plexo::app::ReportSettingsError(mistake.what(), runtime, plexo::host::SystemClock(), argc, argv);
  }
  plexo::chromium::ChromiumEngine engine(*deployment);
  return RunShell(loaded, console, runtime, processes, *deployment, engine, std::move(instanceSocket),
                  std::move(runtimeDirectory), argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(plexo::host::TerminateHandler);
  // Response bodies are large, short-lived buffers. glibc's sliding mmap
  // threshold rises to the size of the largest one freed, after which the
  // next bodies' buffers come from the heap and stay resident once freed:
  // a fixed threshold gives each one back to the system when it goes.
  ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  if (const std::optional<std::string> answer = plexo::app::UsageAnswer({argv, argv + argc})) {
    std::fputs(answer->c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // Chromium's window goes inside the shell's: both must be on one X11
  // display, in a Wayland session XWayland's.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr || *std::getenv("QT_QPA_PLATFORM") == '\0') {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  // With no session bus given, the D-Bus libraries Qt and Chromium use would
  // have dbus-launch start one for the display, and that bus outlives the
  // shell. An address of a transport no library knows makes each connection
  // fail at once: Qt and Chromium (which inherits it) go without a bus.
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus == nullptr || *bus == '\0') {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  }
  try {
    return Run(argc, argv);
  } catch (const plexo::host::ExitRequest& exit) {
    return exit.status;
  } catch (...) {
    // The hook, if there was one, has gone with the module it refers to.
    return ReportWithoutHook(std::current_exception());
  }
}
