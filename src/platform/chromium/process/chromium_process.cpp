#include "platform/chromium/process/chromium_process.h"

#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/chromium/devtools/pipe.h"
#include "platform/chromium/devtools_client.h"
#include "platform/chromium/json_text.h"
#include "platform/chromium/process/launch.h"
#include "platform/chromium/process/private_places.h"
#include "platform/chromium/process/profile_directory.h"
#include "platform/chromium/process/sandbox.h"
#include "platform/chromium/requests/fetch_messages.h"
#include "platform/chromium/view/downloads.h"
#include "platform/chromium/view/window_keeper.h"
#include "platform/engine/engine.h"

namespace plexo::chromium {

namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Page script must not guess the names the shell's channel travels under.
std::string PrivateName(const char* prefix) {
  std::random_device random;
  std::uniform_int_distribution<int> digit(0, 15);
  std::string name = prefix;
  for (int i = 0; i < 24; ++i) name += "0123456789abcdef"[digit(random)];
  return name;
}

// New pages (popups) and shared workers start paused, so interception is on
// before their first request. They belong to no page session; dedicated and
// service workers and frames attach through their page instead.
json AutoAttachTopLevel() {
  return {{"autoAttach", true},
          {"waitForDebuggerOnStart", true},
          {"flatten", true},
          {"filter", json::array({{{"type", "page"}, {"exclude", false}},
                                  {{"type", "shared_worker"}, {"exclude", false}},
                                  {{"exclude", true}}})}};
}

// The start of Chromium's console: its reason to end at start is in the
// first lines.
std::string ReadConsole(const std::string& path) {
  std::ifstream in(path);
  std::string text(std::size_t{64} * 1024, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

ChromiumProcess::ChromiumProcess(const Launch& launch, const engine::SwitchesMap& switches,
                                 const host::Deployment& deployment)
    : profile_(std::make_unique<ProfileDirectory>()) {
  const WindowLaunch window{PrivateName("plexo-"), launch.softwareOnly};
  WritePreferences(profile_->path(), view::Downloads::UserFolder().string());
  WriteDownloadNoticesOff(profile_->path());
  // Watching the desktop before Chromium makes its first window.
  const std::shared_ptr<view::WindowKeeper> keeper = view::WindowKeeper::Open();
  const std::vector<std::string> arguments =
      ChromiumArguments(profile_->path(), switches, launch.locale, ::geteuid(), window);
  if (SandboxOff(arguments)) notices_.emplace_back(kSandboxOffNotice);
  // Chromium's console, kept to quote when it fails to start.
  const std::string console = profile_->path() + "/console.log";
  auto client = std::make_unique<DevToolsClient>(devtools::DevToolsPipe::Launch(
      {launch.executable, arguments, profile_->ownerLock(), ChromiumEnvironment(profile_->path()), console}));
  if (keeper) {
    keeper->SetChromium(client->pid());
    client->WatchAlongside(keeper->fd(), [weak = std::weak_ptr<view::WindowKeeper>(keeper)] {
      if (const auto alive = weak.lock()) alive->Drain();
    });
  }
  try {
    // Downloads are saved under their ids, privately, and reported: the
    // shell moves each to the user's download folder and says so.
    downloadDirectory_ = std::filesystem::path(profile_->path()) / "downloads";
    std::filesystem::create_directories(downloadDirectory_);
    // Sent together: Chromium answers them as soon as it is up.
    const int versionId = client->Send("Browser.getVersion", json::object());
    const int autoAttachId = client->Send("Target.setAutoAttach", AutoAttachTopLevel());
    const int downloadsId =
        client->Send("Browser.setDownloadBehavior", {{"behavior", "allowAndName"},
                                                     {"downloadPath", downloadDirectory_.string()},
                                                     {"eventsEnabled", true}});
    const json version = client->Await(versionId, "Browser.getVersion");
    client->Await(autoAttachId, "Target.setAutoAttach");
    // Told of every target: a print preview is none the shell attaches to.
    const int discoverId = client->Send("Target.setDiscoverTargets", {{"discover", true}});
    client->Await(downloadsId, "Browser.setDownloadBehavior");
    client->Await(discoverId, "Target.setDiscoverTargets");
    core_ = std::make_shared<EngineCore>(std::move(client), deployment,
                                         WithoutHeadless(Text(version, "userAgent")),
                                         PrivateName("__plexoCall_"), PrivateName("__plexoSettle_"));
    core_->runClass = window.runClass;
    core_->menuChannel = PrivateName("__plexoMenu_");
    core_->keeper = keeper;
  } catch (...) {
    // Chromium must end here: the profile it writes into goes with this
    // object, which is never made.
    DevToolsClient* started = core_ ? &core_->client() : client.get();
    if (started != nullptr) started->Terminate(milliseconds(2000));
    core_.reset();
    // Not the program's fault, and otherwise only "Chromium exited".
    const std::string failure = SandboxFailure(ReadConsole(console));
    if (!failure.empty()) {
      throw engine::MachineProblem("Chromium's sandbox can't start on this machine; Chromium says: " +
                                   failure);
    }
    throw;
  }
}

ChromiumProcess::~ChromiumProcess() { Stop(); }

pid_t ChromiumProcess::pid() const { return core_ ? core_->client().pid() : -1; }

bool ChromiumProcess::Ended() {
  if (!core_) return true;
  const auto now = std::chrono::steady_clock::now();
  if (!core_->client().PipeClosed() && now < nextAliveCheck_) return false;
  nextAliveCheck_ = now + milliseconds(100);
  return !core_->client().Alive();
}

void ChromiumProcess::Stop() {
  if (!core_) return;
  DevToolsClient& client = core_->client();
  if (client.Alive()) {
    client.Send("Browser.close", json::object());
    client.Flush(milliseconds(500));
  }
  client.Terminate(milliseconds(2000));
  core_.reset();
}

void ChromiumProcess::Terminate() {
  if (!core_) return;
  core_->client().Terminate(milliseconds(2000));
  core_.reset();
}

}  // namespace plexo::chromium
