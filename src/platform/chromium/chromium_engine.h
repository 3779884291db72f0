#pragma once

#include <sys/types.h>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/chromium/net/qt_web_request_factory.h"
#include "platform/chromium/prompt_rounds.h"
#include "platform/chromium/window_utils.h"
#include "platform/engine/engine.h"
#include "platform/host/deployment.h"

namespace plexo::chromium {

class BrowserTargets;
class ChromiumBrowser;
class ChromiumProcess;
class EngineCore;
class PrintedFiles;
namespace view {
class Downloads;
}

// The real engine: Debian's Chromium, its own window shown inside the shell's,
// driven over its private DevTools pipe. Every request of every page is paused by Chromium and
// answered by the shell's resource handlers; web requests go over Qt Network.
// Everything happens on the GUI thread: from MessageLoopWork, and, so that a
// request never waits for the next step, from Qt's event loop as soon as
// Chromium has written or a callback has been continued. This class runs
// the rounds and dispatches Chromium's messages; the process, the browsers
// and their targets, and the prompt rounds each have a piece of their own.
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
  [[nodiscard]] std::vector<std::string> StartNotices() const override;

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
  void CheckAlive();
  // One round of the engine's work, whoever asks for it.
  void Work();
  void ReleaseExistingPages();
  [[nodiscard]] bool Stopped() const { return quit_ || down_ || deathReported_; }
  net::QtWebRequestFactory& WebRequests();

  host::Deployment deployment_;
  std::optional<engine::SettingsMap> settings_;
  std::unique_ptr<ChromiumProcess> process_;
  std::unique_ptr<view::Downloads> downloads_;
  std::unique_ptr<PrintedFiles> printed_;
  std::shared_ptr<EngineCore> core_;
  std::optional<net::WebRequestOptions> webRequestOptions_;
  std::unique_ptr<net::QtWebRequestFactory> webRequests_;
  std::unique_ptr<BrowserTargets> targets_;
  ChromiumWindowUtils windowUtils_;
  Options options_;
  bool warmed_ = false;
  PromptRounds rounds_;
  bool quit_ = false;
  bool down_ = false;
  bool deathReported_ = false;
};

}  // namespace plexo::chromium
