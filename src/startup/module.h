#pragma once

#include <memory>
#include <string>

#include "platform/engine/engine.h"
#include "platform/host/clock.h"
#include "platform/host/console.h"
#include "platform/host/deployment.h"
#include "platform/host/instance_listener.h"
#include "platform/host/instance_socket.h"
#include "platform/host/random.h"
#include "platform/host/runtime.h"
#include "platform/system/process_list.h"
#include "platform/system/screen.h"

namespace plexo::startup {

// What the start-up binds for the rest of the run: the platform pieces the
// shell stands on and the few values the entry points share. The executable
// owns the pieces; this only refers to them.
struct Module {
  host::Console& console;
  host::Runtime& runtime;
  const host::Clock& clock;
  host::Random& random;
  const platform::ProcessList& processes;
  const platform::Screen& screen;
  engine::Engine& cefpython;
  host::Deployment deployment;

  bool multiple_instance = false;
  // Where the engine library would lie: next to the working directory at load.
  std::string libcef_dll;
  // The bundle directory recorded by set_meipass; "" until then.
  std::string MEIPASS;
  // Where the running shell listens for later starts asking it to come
  // forward; no socket for nowhere.
  host::SocketPlace instanceSocket{};
  // The listener there while the window is up. Held here so that the error
  // hook, which ends the process without unwinding, removes the socket too.
  std::unique_ptr<host::InstanceListener> laterStarts{};
  // The run's own runtime directory, when the user has none: removed with
  // this (the error hook drops it too). Of a type only the executable knows.
  std::shared_ptr<void> runtimeDirectory{};
};

// A file in a directory, as the logs' and the subprocess's paths are made:
// the directory as given, one "/", the name; no normalisation and no
// existence check, so a recorded "" puts the file at the root.
[[nodiscard]] inline std::string JoinPath(const std::string& directory, const std::string& file) {
  return directory + "/" + file;
}

}  // namespace plexo::startup
