#include "platform/chromium/chromium_engine.h"

#include <QCoreApplication>
#include <QWidget>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/chromium/browser/browser_targets.h"
#include "platform/chromium/browser/chromium_browser.h"
#include "platform/chromium/devtools_client.h"
#include "platform/chromium/engine_core.h"
#include "platform/chromium/json_text.h"
#include "platform/chromium/net/qt_web_request_factory.h"
#include "platform/chromium/page/script_bindings.h"
#include "platform/chromium/printed_files.h"
#include "platform/chromium/process/chromium_process.h"
#include "platform/chromium/process/launch.h"
#include "platform/chromium/requests/paused_request.h"
#include "platform/chromium/view/display_probe.h"
#include "platform/chromium/view/downloads.h"
#include "platform/host/error_hook.h"

namespace plexo::chromium {

namespace {

using nlohmann::json;
using std::chrono::milliseconds;

const std::string* TextSetting(const engine::SettingsMap& settings, const std::string& key) {
  const engine::SettingValue* value = settings.Find(key);
  return value == nullptr ? nullptr : std::get_if<std::string>(value);
}

}  // namespace

ChromiumEngine::ChromiumEngine(host::Deployment deployment, Options options)
    : deployment_(std::move(deployment)),
      windowUtils_([this](std::intptr_t windowHandle) { return BrowserIn(windowHandle); }),
      options_(options),
      rounds_([this] { Work(); }, [this] { return Stopped(); }) {}

ChromiumEngine::~ChromiumEngine() { Shutdown(); }

void ChromiumEngine::Initialize(const engine::SettingsMap& settings, const engine::SwitchesMap& switches) {
  if (settings_ || down_) throw std::logic_error("the engine is initialised once per process");
  const std::string* executable = TextSetting(settings, "browser_subprocess_path");
  if (executable == nullptr) throw std::runtime_error("no browser_subprocess_path in the engine settings");
  RequireExecutable(*executable);
  const std::string* locale = TextSetting(settings, "locale");

  // The factory itself, and with it the parsed authorities, is made once the
  // application object exists (the warm-up, or the first web request): the
  // engine starts before it, and Qt's TLS back end, which parsing a
  // certificate starts, wants one (without, Qt warns of a connection to a
  // null object). A CA file that can't be read is still reported here, at
  // start.
  net::WebRequestOptions webRequestOptions;
  webRequestOptions.ignoreCertificateErrors = switches.Contains("ignore-certificate-errors");
  webRequestOptions.caFile = deployment_.caFile;
  webRequestOptions.useSystemProxy = deployment_.useSystemProxy;
  webRequestOptions.maxBodyBytes = deployment_.maxBodyBytes;
  net::QtWebRequestFactory::CheckOptions(webRequestOptions);
  const view::DisplayFacts display = view::ProbeDisplay();
  auto process = std::make_unique<ChromiumProcess>(
      ChromiumProcess::Launch{*executable, locale != nullptr ? *locale : "", display.softwareOnly}, switches,
      deployment_);
  try {
    downloads_ = std::make_unique<view::Downloads>(process->downloadDirectory());
    core_ = process->core();
    targets_ = std::make_unique<BrowserTargets>(core_);
    ReleaseExistingPages();
  } catch (...) {
    // A half-made engine would count as an initialised one; Chromium ends
    // before its profile goes.
    process->Terminate();
    targets_.reset();
    core_.reset();
    downloads_.reset();
    throw;
  }
  webRequestOptions_ = std::move(webRequestOptions);
  process_ = std::move(process);
  printed_ = std::make_unique<PrintedFiles>(view::Downloads::UserFolder(), [this](const auto& file) {
    if (downloads_) downloads_->Saved(file);
  });
  engine::SettingsMap inForce = settings;
  if (!inForce.Contains("string_encoding")) inForce.Set("string_encoding", std::string("utf-8"));
  settings_ = std::move(inForce);
}

const engine::SettingsMap& ChromiumEngine::g_applicationSettings() const {
  if (!settings_) throw std::logic_error("g_applicationSettings before Initialize");
  return *settings_;
}

void ChromiumEngine::ReleaseExistingPages() {
  // Switching attachment on attached the blank first page too. That session
  // must be gone before the page navigates: a session left attached could
  // hold the page's next renderer waiting for a debugger.
  DevToolsClient& client = core_->client();
  client.Call("Target.getTargets", json::object());  // the attachments arrived before its answer
  while (client.Dispatch(kMessagesPerStep, [this](const json& message) { Dispatch(message); }) != 0) {
  }
  client.Call("Target.getTargets", json::object());  // and the detachments are done
}

void ChromiumEngine::RequireRunning(const char* operation) const {
  if (!core_ || down_) throw std::logic_error(std::string(operation) + " needs an initialised engine");
}

void ChromiumEngine::MessageLoopWork() { Work(); }

void ChromiumEngine::Work() {
  if (!core_ || quit_ || down_ || deathReported_) return;
  // Shell code called from here may shut the engine down; what runs keeps
  // its own hold on the shared parts.
  const std::shared_ptr<EngineCore> core = core_;
  CheckAlive();
  if (Stopped()) return;
  core->RunPosted();
  const auto stopped = [this] { return Stopped(); };
  targets_->Step(stopped);
  if (Stopped()) return;
  // Qt Network, the certificate store and a connection to the product server
  // are made ready while Chromium works on the first navigation, instead of
  // when its first request arrives.
  if (options_.warmServerConnection && !warmed_ && !targets_->empty() &&
      QCoreApplication::instance() != nullptr) {
    warmed_ = true;
    WebRequests().Warm(deployment_.serverHost, host::kServerPort);
  }
  rounds_.Watch(core);
  const std::size_t handled = core->client().Dispatch(kMessagesPerStep, [this](const json& message) {
    if (!Stopped()) Dispatch(message);
  });
  // Requests Chromium paused just now are served in this round, not the next.
  if (handled != 0 && !Stopped()) targets_->Step(stopped);
  // A step handles a bounded number of messages; the rest follow promptly.
  if (handled == kMessagesPerStep && !Stopped()) rounds_.Soon();
  rounds_.Rearm();
}

void ChromiumEngine::CheckAlive() {
  if (!process_->Ended()) return;
  deathReported_ = true;
  targets_->AbandonAll();
  try {
    throw std::runtime_error("Chromium exited unexpectedly (process " + std::to_string(process_->pid()) +
                             "); the browser is gone");
  } catch (const std::runtime_error&) {
    host::ReportUncaught(std::current_exception());
  }
}

void ChromiumEngine::Dispatch(const json& message) {
  const std::string sessionId = Text(message, "sessionId");
  if (!sessionId.empty()) {
    targets_->OnSessionEvent(sessionId, message);
    return;
  }
  const std::string method = Text(message, "method");
  const json params = message.value("params", json::object());
  if (method == "Target.attachedToTarget") {
    targets_->OnAttached(params);
  } else if (method.rfind("Browser.download", 0) == 0) {
    if (downloads_) downloads_->OnEvent(method, params);
  } else if (method == "Target.detachedFromTarget") {
    targets_->OnDetached(Text(params, "sessionId"));
  } else if (method == "Target.targetCreated" || method == "Target.targetInfoChanged") {
    const json info = params.value("targetInfo", json::object());
    targets_->OnTargetInfo(info);
    if (printed_) printed_->OnTarget(Text(info, "targetId"), Text(info, "url"));
  } else if (method == "Target.targetDestroyed") {
    if (printed_) printed_->OnTargetGone(Text(params, "targetId"));
  }
}

std::shared_ptr<engine::Browser> ChromiumEngine::CreateBrowserSync(const engine::WindowInfo& windowInfo,
                                                                   const engine::BrowserSettings&,
                                                                   const std::string& navigateUrl) {
  RequireRunning("CreateBrowserSync");
  // The downloads window belongs to the window the first browser is shown in.
  if (downloads_ && targets_->empty() && windowInfo.parentHandle()) {
    if (QWidget* host = QWidget::find(static_cast<WId>(*windowInfo.parentHandle()))) {
      downloads_->SetOwner(host->window());
    }
  }
  return targets_->Create(windowInfo.parentHandle(), navigateUrl);
}

std::shared_ptr<engine::JavascriptBindings> ChromiumEngine::JavascriptBindings(bool bindToFrames,
                                                                               bool bindToPopups) {
  return std::make_shared<ScriptBindings>(bindToFrames, bindToPopups);
}

std::shared_ptr<engine::WebRequest> ChromiumEngine::CreateWebRequest(
    std::shared_ptr<engine::Request> request, std::shared_ptr<engine::WebRequestClientProtocol> client) {
  const bool navigation = core_ && core_->issuing != nullptr && core_->issuing->resourceType() == "Document";
  auto webRequest = WebRequests().Create(
      std::move(request), std::move(client),
      navigation ? net::QtWebRequestFactory::Kind::Navigation : net::QtWebRequestFactory::Kind::Other);
  if (core_ && core_->issuing != nullptr) core_->issuing->AttachWebRequest(webRequest);
  return webRequest;
}

// Made once the application object exists (Qt Network wants one): at the
// first web request or the first step with a browser, whichever comes first.
net::QtWebRequestFactory& ChromiumEngine::WebRequests() {
  if (!webRequestOptions_) throw std::logic_error("CreateWebRequest needs an initialised engine");
  if (!webRequests_) webRequests_ = std::make_unique<net::QtWebRequestFactory>(*webRequestOptions_);
  return *webRequests_;
}

std::shared_ptr<ChromiumBrowser> ChromiumEngine::BrowserIn(std::intptr_t windowHandle) const {
  return targets_ ? targets_->In(windowHandle) : nullptr;
}

std::vector<std::string> ChromiumEngine::StartNotices() const {
  return process_ ? process_->notices() : std::vector<std::string>{};
}

void ChromiumEngine::Shutdown() {
  if (down_) return;
  down_ = true;
  if (targets_) targets_->AbandonAll();
  rounds_.Stop();
  // Cancelling what still runs calls shell clients back; their answers have
  // no browser to go to any more.
  webRequests_.reset();
  if (process_) process_->Stop();
  core_.reset();
  printed_.reset();
  downloads_.reset();
  process_.reset();
}

std::string ChromiumEngine::EvaluateForTest(const std::string& expression) {
  RequireRunning("EvaluateForTest");
  const std::shared_ptr<ChromiumBrowser> open = targets_->Newest();
  if (!open) throw std::logic_error("no open browser");
  std::optional<json> reply;
  open->Evaluate(expression, [&reply](const json& answer) { reply = answer; });
  // The loop keeps running meanwhile: the page may need requests answered
  // before Chromium evaluates anything in it.
  const auto deadline = std::chrono::steady_clock::now() + DevToolsClient::kCallTimeout;
  while (!reply) {
    if (std::chrono::steady_clock::now() > deadline || Stopped()) {
      throw std::runtime_error("no answer to the evaluation of " + expression);
    }
    MessageLoopWork();
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(milliseconds(1));
  }
  if (reply->contains("error")) throw std::runtime_error("evaluation failed: " + DescribeError(*reply));
  const json result = reply->value("result", json::object());
  if (result.contains("exceptionDetails")) {
    throw std::runtime_error("page script failed: " + result["exceptionDetails"].dump());
  }
  const json value = result.value("result", json::object()).value("value", json());
  return value.is_string() ? value.get<std::string>() : value.dump();
}

pid_t ChromiumEngine::ChromiumPidForTest() const { return process_ ? process_->pid() : -1; }

}  // namespace plexo::chromium
