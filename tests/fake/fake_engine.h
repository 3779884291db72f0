#pragma once

// An engine that records every call the shell makes, so the shell's logic can
// be tested without a browser. Web requests are not sent: tests drive the
// recorded client by hand.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/engine.h"

namespace plexo::testing {

// Shared, ordered record of every call made on the fake engine's objects,
// e.g. "Initialize", "CreateBrowserSync https://...", "SetFunction shutDown".
using CallLog = std::vector<std::string>;

class FakeBindings final : public engine::JavascriptBindings {
 public:
  FakeBindings(std::shared_ptr<CallLog> log, bool bindToFrames, bool bindToPopups)
      : log_(std::move(log)), bindToFrames_(bindToFrames), bindToPopups_(bindToPopups) {}

  void SetFunction(const std::string& name, engine::JsFunction function) override;
  void SetObject(const std::string& name, engine::JsObject& object) override;
  void SetObject(const std::string& name, const engine::JsValue& value) override;
  [[nodiscard]] bool bindToFrames() const override { return bindToFrames_; }
  [[nodiscard]] bool bindToPopups() const override { return bindToPopups_; }

  std::vector<std::pair<std::string, engine::JsFunction>> functions;
  std::vector<std::pair<std::string, engine::JsObject*>> objects;
  std::vector<std::pair<std::string, engine::JsValue>> values;

 private:
  std::shared_ptr<CallLog> log_;
  bool bindToFrames_;
  bool bindToPopups_;
};

class FakeBrowser final : public engine::Browser {
 public:
  explicit FakeBrowser(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void SetClientHandler(std::shared_ptr<engine::ClientHandlerProtocol> handler) override;
  void SetJavascriptBindings(std::shared_ptr<engine::JavascriptBindings> bindings) override;
  void CloseBrowser() override;

  std::shared_ptr<engine::ClientHandlerProtocol> clientHandler;
  std::shared_ptr<engine::JavascriptBindings> bindings;
  int closeCount = 0;

 private:
  std::shared_ptr<CallLog> log_;
};

class FakeFrame final : public engine::Frame {
 public:
  explicit FakeFrame(std::string url = "https://localhost:80/newSplashNav.html") : url_(std::move(url)) {}
  [[nodiscard]] std::string GetUrl() const override { return url_; }
  [[nodiscard]] bool IsMain() const override { return true; }

 private:
  std::string url_;
};

class FakeCallback final : public engine::Callback {
 public:
  void Continue() override { ++continueCount; }
  int continueCount = 0;
};

class FakeWindowUtils final : public engine::WindowUtils {
 public:
  explicit FakeWindowUtils(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void OnSize(std::intptr_t handle, std::intptr_t msg, std::intptr_t wparam, std::intptr_t lparam) override;
  void OnSetFocus(std::intptr_t handle, std::intptr_t msg, std::intptr_t wparam,
                  std::intptr_t lparam) override;

  struct Call {
    std::string name;
    std::intptr_t handle, msg, wparam, lparam;
  };
  std::vector<Call> calls;

 private:
  std::shared_ptr<CallLog> log_;
};

// A web request that was "sent": the test completes it by hand.
class FakeWebRequest final : public engine::WebRequest {
 public:
  FakeWebRequest(std::shared_ptr<engine::Request> request,
                 std::shared_ptr<engine::WebRequestClientProtocol> client)
      : request_(std::move(request)), client_(std::move(client)) {}

  [[nodiscard]] std::shared_ptr<engine::Request> GetRequest() const override { return request_; }
  [[nodiscard]] engine::RequestStatus GetRequestStatus() const override { return status; }
  [[nodiscard]] int GetRequestError() const override { return error; }
  [[nodiscard]] std::shared_ptr<engine::Response> GetResponse() const override { return response; }
  void Cancel() override { ++cancels; }

  // Delivers the body in the given pieces, then completes the request.
  void Complete(int httpStatus, engine::HeaderMultimap headers, const std::vector<std::string>& pieces,
                std::string statusText = "OK", std::string mimeType = "text/html");
  [[nodiscard]] engine::WebRequestClientProtocol& client() const { return *client_; }

  engine::RequestStatus status = engine::RequestStatus::IoPending;
  int error = engine::net_error::kNone;
  std::shared_ptr<engine::Response> response;
  int cancels = 0;

 private:
  std::shared_ptr<engine::Request> request_;
  std::shared_ptr<engine::WebRequestClientProtocol> client_;
};

class FakeEngine final : public engine::Engine {
 public:
  FakeEngine() : log(std::make_shared<CallLog>()), windowUtils_(log) {}

  void Initialize(const engine::SettingsMap& settings, const engine::SwitchesMap& switches) override;
  [[nodiscard]] const engine::SettingsMap& g_applicationSettings() const override;
  void MessageLoopWork() override;
  void QuitMessageLoop() override;
  void Shutdown() override;
  std::shared_ptr<engine::Browser> CreateBrowserSync(const engine::WindowInfo& windowInfo,
                                                     const engine::BrowserSettings& browserSettings,
                                                     const std::string& navigateUrl) override;
  std::shared_ptr<engine::JavascriptBindings> JavascriptBindings(bool bindToFrames,
                                                                 bool bindToPopups) override;
  engine::WindowUtils& WindowUtils() override { return windowUtils_; }
  [[nodiscard]] std::vector<std::string> StartNotices() const override { return notices; }
  std::shared_ptr<engine::WebRequest> CreateWebRequest(
      std::shared_ptr<engine::Request> request,
      std::shared_ptr<engine::WebRequestClientProtocol> client) override;

  // Number of log entries equal to name or starting with "name ".
  [[nodiscard]] int CountCalls(const std::string& name) const;

  std::shared_ptr<CallLog> log;
  // What Initialize received, exactly as passed.
  engine::SettingsMap initializeSettings;
  // What Initialize received, plus the defaults the engine fills in.
  engine::SettingsMap settings;
  engine::SwitchesMap switches;
  bool initialized = false;
  // Set to make Initialize throw std::runtime_error with this text.
  std::string failInitializeWith;
  // What StartNotices answers.
  std::vector<std::string> notices;
  // Set to make Shutdown throw std::runtime_error with this text (after logging the call).
  std::string failShutdownWith;
  int messageLoopWorkCount = 0;
  // Called at the start of every Shutdown, when set.
  std::function<void()> onShutdown;

  engine::WindowInfo lastWindowInfo;
  engine::BrowserSettings lastBrowserSettings;
  std::string lastNavigateUrl;
  std::vector<std::shared_ptr<FakeBrowser>> browsers;
  std::vector<std::shared_ptr<FakeBindings>> bindings;
  std::vector<std::shared_ptr<FakeWebRequest>> webRequests;
  FakeWindowUtils& fakeWindowUtils() { return windowUtils_; }

 private:
  FakeWindowUtils windowUtils_;
};

}  // namespace plexo::testing
