#pragma once

#include <sys/types.h>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QSocketNotifier>

#include "platform/chromium/net/qt_web_request_factory.h"
#include "platform/chromium/window_utils.h"
#include "platform/engine/engine.h"
#include "platform/host/deployment.h"

namespace plexo::chromium {

class ChromiumBrowser;
class EngineCore;
class PrintedFiles;
class ProfileDirectory;
namespace view {
class Downloads;
}

// The real engine: Debian's Chromium, its own window shown inside the shell's,
// driven over its private DevTools pipe. Every request of every page is paused by Chromium and
// answered by the shell's resource handlers; web requests go over Qt Network.
// Everything happens on the GUI thread: from MessageLoopWork, and, so that a
// request never waits for the next step, from Qt's event loop as soon as
// Chromium has written or a callback has been continued.
class ChromiumEngine final : public engine::Engine {
 public:
  struct Options {
    // Connect to the product server while the first page starts loading.
    // Tests whose server host exists nowhere turn it off, so that no name
    // lookup leaves the machine.
    bool warmServerConnection = true;
  };
  explicit ChromiumEngine(host::Deployment deployment) : ChromiumEngine(std::move(deployment), Options{}) {}
  ChromiumEngine(host::Deployment deployment, Options options);
  ~ChromiumEngine() override;
  ChromiumEngine(const ChromiumEngine&) = delete;
  ChromiumEngine& operator=(const ChromiumEngine&) = delete;

  void Initialize(const engine::SettingsMap& settings, const engine::SwitchesMap& switches) override;
  [[nodiscard]] const engine::SettingsMap& g_applicationSettings() const override;
  void MessageLoopWork() override;
  void QuitMessageLoop() override { quit_ = true; }
  void Shutdown() override;

  std::shared_ptr<engine::Browser> CreateBrowserSync(const engine::WindowInfo& windowInfo,
                                                     const engine::BrowserSettings& browserSettings,
                                                     const std::string& navigateUrl) override;
  std::shared_ptr<engine::JavascriptBindings> JavascriptBindings(bool bindToFrames,
                                                                 bool bindToPopups) override;
  engine::WindowUtils& WindowUtils() override { return windowUtils_; }
  std::shared_ptr<engine::WebRequest> CreateWebRequest(
      std::shared_ptr<engine::Request> request,
      std::shared_ptr<engine::WebRequestClientProtocol> client) override;

  // The open browser hosted in the native window, if any.
  [[nodiscard]] std::shared_ptr<ChromiumBrowser> BrowserIn(std::intptr_t windowHandle) const;

  // For tests: evaluates an expression in the newest open browser's top
  // document and answers its value as text; and Chromium's process id.
  std::string EvaluateForTest(const std::string& expression);
  [[nodiscard]] pid_t ChromiumPidForTest() const;

  // Messages handled per message-loop step, so that one step stays short.
  static constexpr std::size_t kMessagesPerStep = 64;

 private:
  void RequireRunning(const char* operation) const;
  void Dispatch(const nlohmann::json& message);
  void OnPageAttached(const nlohmann::json& params);
  void CheckAlive();
  void WatchPipe();
  // One round of the engine's work, whoever asks for it.
  void Work();
  // Runs Work from the event loop soon, once however often it is asked.
  void WorkSoon();
  // Watches for room in the pipe while bytes wait for it.
  void WatchWrites();
  void ReleaseExistingPages();
  [[nodiscard]] bool Stopped() const { return quit_ || down_ || deathReported_; }
  std::string TakeInitialPage();
  net::QtWebRequestFactory& WebRequests();

  host::Deployment deployment_;
  std::optional<engine::SettingsMap> settings_;
  std::unique_ptr<ProfileDirectory> profile_;
  std::unique_ptr<view::Downloads> downloads_;
  std::unique_ptr<PrintedFiles> printed_;
  std::shared_ptr<EngineCore> core_;
  std::optional<net::WebRequestOptions> webRequestOptions_;
  std::unique_ptr<net::QtWebRequestFactory> webRequests_;
  std::vector<std::shared_ptr<ChromiumBrowser>> browsers_;
  // Pages this engine created: their automatic attachment is not a popup.
  std::vector<std::string> ownTargets_;
  bool initialPageTaken_ = false;
  ChromiumWindowUtils windowUtils_;
  Options options_;
  bool warmed_ = false;
  // Tells the pipe when Chromium has written something, so that an idle step
  // reads nothing; made once the application object exists.
  std::unique_ptr<QSocketNotifier> pipeReadable_;
  // Tells when the pipe takes more after it was found full.
  std::unique_ptr<QSocketNotifier> pipeWritable_;
  // Context of the prompt rounds: they go with it.
  std::unique_ptr<QObject> promptWork_;
  bool workQueued_ = false;
  std::chrono::steady_clock::time_point nextAliveCheck_;
  bool quit_ = false;
  bool down_ = false;
  bool deathReported_ = false;
};

}  // namespace plexo::chromium
