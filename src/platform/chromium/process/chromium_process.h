#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/chromium/engine_core.h"
#include "platform/engine/settings.h"
#include "platform/host/deployment.h"

namespace plexo::chromium {

class ProfileDirectory;

// The Chromium of one run: a private profile, the process started on it
// over the DevTools pipe and told what the whole browser is to do (attach to
// new pages, save downloads privately, report targets), and its end.
class ChromiumProcess {
 public:
  struct Launch {
    std::string executable;
    std::string locale;
    // Whether Chromium is to draw without a GPU process.
    bool softwareOnly = false;
  };
  // Starts Chromium and waits until it has taken the browser-wide set-up.
  // Throws, with Chromium ended again, if it does not start.
  ChromiumProcess(const Launch& launch, const engine::SwitchesMap& switches,
                  const host::Deployment& deployment);
  ~ChromiumProcess();
  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;

  // What the engine's browsers share; made on Chromium's pipe.
  [[nodiscard]] const std::shared_ptr<EngineCore>& core() const { return core_; }
  // Where Chromium saves downloads under their ids.
  [[nodiscard]] const std::filesystem::path& downloadDirectory() const { return downloadDirectory_; }
  [[nodiscard]] pid_t pid() const;
  // Whether Chromium has ended. Its end closes the pipe at once; its exit
  // status is asked for only now and then, as a step is made a thousand
  // times a second.
  [[nodiscard]] bool Ended();
  // Asks Chromium to close, then ends it. The profile stays until this
  // object goes.
  void Stop();
  // Ends Chromium at once (a start that failed later on).
  void Terminate();
  // What the user is to know of this Chromium (its sandbox off).
  [[nodiscard]] const std::vector<std::string>& notices() const { return notices_; }

 private:
  std::unique_ptr<ProfileDirectory> profile_;
  std::filesystem::path downloadDirectory_;
  std::shared_ptr<EngineCore> core_;
  std::chrono::steady_clock::time_point nextAliveCheck_;
  std::vector<std::string> notices_;
};

}  // namespace plexo::chromium
