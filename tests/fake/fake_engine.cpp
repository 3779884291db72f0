/*
 * Records what is asked of the fake engine and its objects. FakeEngine creates one log and shares
 * it with its window utilities and with each browser and bindings object it makes, so a test can
 * check the order of calls across objects. What it creates stays in its vectors as well as being
 * returned, so tests inspect the same instance the caller uses. Web requests carry no log: only
 * their creation is logged, and Complete then plays the network's part towards the client.
 */
#include "fake/fake_engine.h"

#include <stdexcept>

namespace plexo::testing {

void FakeBindings::SetFunction(const std::string& name, engine::JsFunction function) {
  log_->push_back("SetFunction " + name);
  functions.emplace_back(name, std::move(function));
}

void FakeBindings::SetObject(const std::string& name, engine::JsObject& object) {
  log_->push_back("SetObject " + name);
  // Only the address is kept, so the object must outlive every use of this entry; the value
  // overload stores a copy instead.
  objects.emplace_back(name, &object);
}

void FakeBindings::SetObject(const std::string& name, const engine::JsValue& value) {
  log_->push_back("SetObject " + name);
  values.emplace_back(name, value);
}

void FakeBrowser::SetClientHandler(std::shared_ptr<engine::ClientHandlerProtocol> handler) {
  log_->push_back("SetClientHandler");
  clientHandler = std::move(handler);
}

void FakeBrowser::SetJavascriptBindings(std::shared_ptr<engine::JavascriptBindings> newBindings) {
  log_->push_back("SetJavascriptBindings");
  bindings = std::move(newBindings);
}

void FakeBrowser::CloseBrowser() {
  log_->push_back("CloseBrowser");
  ++closeCount;
}

void FakeWindowUtils::OnSize(std::intptr_t handle, std::intptr_t msg, std::intptr_t wparam,
                             std::intptr_t lparam) {
  log_->push_back("OnSize");
  // The log entry holds just the name; the arguments are found here.
  calls.push_back({"OnSize", handle, msg, wparam, lparam});
}

void FakeWindowUtils::OnSetFocus(std::intptr_t handle, std::intptr_t msg, std::intptr_t wparam,
                                 std::intptr_t lparam) {
  log_->push_back("OnSetFocus");
  calls.push_back({"OnSetFocus", handle, msg, wparam, lparam});
}

void FakeWebRequest::Complete(int httpStatus, engine::HeaderMultimap headers,
                              const std::vector<std::string>& pieces, std::string statusText,
                              std::string mimeType) {
  // The response is filled before the first piece goes out, so a client can read status and
  // headers from OnDownloadData. During the pieces the request status is still what it was before,
  // IoPending on a first run, and it turns to Success just before OnRequestComplete. An httpStatus
  // of 404 also ends in Success, since that tells of the transfer, not the answer.
  response = std::make_shared<engine::Response>();
  response->SetStatus(httpStatus);
  response->SetStatusText(std::move(statusText));
  response->SetMimeType(std::move(mimeType));
  response->SetHeaderMultimap(std::move(headers));
  for (const auto& piece : pieces) client_->OnDownloadData(*this, piece);
  status = engine::RequestStatus::Success;
  client_->OnRequestComplete(*this);
}

void FakeEngine::Initialize(const engine::SettingsMap& newSettings, const engine::SwitchesMap& newSwitches) {
  log->push_back("Initialize");
  initializeSettings = newSettings;
  settings = newSettings;
  switches = newSwitches;
  // Thrown after logging and before initialized is set: the failed attempt is counted by
  // CountCalls, while g_applicationSettings keeps throwing.
  if (!failInitializeWith.empty()) throw std::runtime_error(failInitializeWith);
  if (!settings.Contains("string_encoding")) settings.Set("string_encoding", std::string("utf-8"));
  initialized = true;
}

const engine::SettingsMap& FakeEngine::g_applicationSettings() const {
  if (!initialized) throw std::logic_error("engine not initialized");
  return settings;
}

void FakeEngine::MessageLoopWork() {
  log->push_back("MessageLoopWork");
  ++messageLoopWorkCount;
}

void FakeEngine::QuitMessageLoop() { log->push_back("QuitMessageLoop"); }

void FakeEngine::Shutdown() {
  // Runs before the log entry, so calls the hook makes appear ahead of "Shutdown".
  if (onShutdown) onShutdown();
  log->push_back("Shutdown");
  if (!failShutdownWith.empty()) throw std::runtime_error(failShutdownWith);
}

std::shared_ptr<engine::Browser> FakeEngine::CreateBrowserSync(const engine::WindowInfo& windowInfo,
                                                               const engine::BrowserSettings& browserSettings,
                                                               const std::string& navigateUrl) {
  log->push_back("CreateBrowserSync " + navigateUrl);
  lastWindowInfo = windowInfo;
  lastBrowserSettings = browserSettings;
  lastNavigateUrl = navigateUrl;
  browsers.push_back(std::make_shared<FakeBrowser>(log));
  return browsers.back();
}

std::shared_ptr<engine::JavascriptBindings> FakeEngine::JavascriptBindings(bool bindToFrames,
                                                                           bool bindToPopups) {
  log->push_back("JavascriptBindings");
  bindings.push_back(std::make_shared<FakeBindings>(log, bindToFrames, bindToPopups));
  return bindings.back();
}

std::shared_ptr<engine::WebRequest> FakeEngine::CreateWebRequest(
    std::shared_ptr<engine::Request> request, std::shared_ptr<engine::WebRequestClientProtocol> client) {
  // The URL must be read before the next line moves request away.
  log->push_back("CreateWebRequest " + request->GetUrl());
  webRequests.push_back(std::make_shared<FakeWebRequest>(std::move(request), std::move(client)));
  return webRequests.back();
}

int FakeEngine::CountCalls(const std::string& name) const {
  int count = 0;
  for (const auto& entry : *log) {
    // The added space stops partial names: "SetFunction" matches "SetFunction shutDown", "Set"
    // does not.
    if (entry == name || entry.rfind(name + " ", 0) == 0) ++count;
  }
  return count;
}

}  // namespace plexo::testing
