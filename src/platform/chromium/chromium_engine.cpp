#include "platform/chromium/chromium_engine.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/chromium/browser/chromium_browser.h"
#include "platform/chromium/devtools/pipe.h"
#include "platform/chromium/devtools_client.h"
#include "platform/chromium/engine_core.h"
#include "platform/chromium/fetch_messages.h"
#include "platform/chromium/launch.h"
#include "platform/chromium/net/qt_web_request_factory.h"
#include "platform/chromium/paused_request.h"
#include "platform/chromium/printed_files.h"
#include "platform/chromium/script_bindings.h"
#include "platform/chromium/view/display_probe.h"
#include "platform/chromium/view/downloads.h"
#include "platform/chromium/view/window_keeper.h"
#include "platform/host/error_hook.h"

namespace plexo::chromium {

namespace {

using nlohmann::json;
using std::chrono::milliseconds;

const std::string* TextSetting(const engine::SettingsMap& settings, const std::string& key) {
  const engine::SettingValue* value = settings.Find(key);
  return value == nullptr ? nullptr : std::get_if<std::string>(value);
}

// Page script must not guess the names the shell's channel travels under.
std::string PrivateName(const char* prefix) {
  std::random_device random;
  std::uniform_int_distribution<int> digit(0, 15);
  std::string name = prefix;
  for (int i = 0; i < 24; ++i) name += "0123456789abcdef"[digit(random)];
  return name;
}

std::string Text(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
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

}  // namespace

ChromiumEngine::ChromiumEngine(host::Deployment deployment, Options options)
    : deployment_(std::move(deployment)),
      windowUtils_([this](std::intptr_t windowHandle) { return BrowserIn(windowHandle); }),
      options_(options) {}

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
  const WindowLaunch window{PrivateName("plexo-"), display.softwareOnly};
  auto profile = std::make_unique<ProfileDirectory>();
  WritePreferences(profile->path(), view::Downloads::UserFolder().string());
  // Watching the desktop before Chromium makes its first window.
  const std::shared_ptr<view::WindowKeeper> keeper = view::WindowKeeper::Open();
  auto client = std::make_unique<DevToolsClient>(devtools::DevToolsPipe::Launch(
      {*executable,
       ChromiumArguments(profile->path(), switches, locale != nullptr ? *locale : "", ::geteuid(), window),
       profile->ownerLock()}));
  if (keeper) {
    keeper->SetChromium(client->pid());
    client->WatchAlongside(keeper->fd(), [weak = std::weak_ptr<view::WindowKeeper>(keeper)] {
      if (const auto alive = weak.lock()) alive->Drain();
    });
  }
  std::unique_ptr<view::Downloads> downloads;
  try {
    // Downloads are saved under their ids, privately, and reported: the
    // shell moves each to the user's download folder and says so.
    const std::filesystem::path downloadDirectory = std::filesystem::path(profile->path()) / "downloads";
    std::filesystem::create_directories(downloadDirectory);
    // Sent together: Chromium answers them as soon as it is up.
    const int versionId = client->Send("Browser.getVersion", json::object());
    const int autoAttachId = client->Send("Target.setAutoAttach", AutoAttachTopLevel());
    const int downloadsId =
        client->Send("Browser.setDownloadBehavior", {{"behavior", "allowAndName"},
                                                     {"downloadPath", downloadDirectory.string()},
                                                     {"eventsEnabled", true}});
    const json version = client->Await(versionId, "Browser.getVersion");
    client->Await(autoAttachId, "Target.setAutoAttach");
    // Told of every target: a print preview is none the shell attaches to.
    const int discoverId = client->Send("Target.setDiscoverTargets", {{"discover", true}});
    client->Await(downloadsId, "Browser.setDownloadBehavior");
    client->Await(discoverId, "Target.setDiscoverTargets");
    downloads = std::make_unique<view::Downloads>(downloadDirectory);
    core_ = std::make_shared<EngineCore>(std::move(client), deployment_,
                                         WithoutHeadless(Text(version, "userAgent")),
                                         PrivateName("__plexoCall_"), PrivateName("__plexoSettle_"));
    core_->runClass = window.runClass;
    core_->menuChannel = PrivateName("__plexoMenu_");
    core_->keeper = keeper;
    ReleaseExistingPages();
  } catch (...) {
    // Once the core holds the client, Chromium must still end here: the
    // profile it writes into goes with this scope, and a half-made core
    // would count as an initialised engine.
    DevToolsClient* started = core_ ? &core_->client() : client.get();
    if (started != nullptr) started->Terminate(milliseconds(2000));
    core_.reset();
    throw;
  }
  webRequestOptions_ = std::move(webRequestOptions);
  profile_ = std::move(profile);
  downloads_ = std::move(downloads);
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
  const auto stepBrowsers = [this] {
    const auto browsers = browsers_;  // shell code may create browsers meanwhile
    for (const auto& browser : browsers) {
      if (Stopped()) return;
      browser->Step();
    }
    std::erase_if(browsers_, [](const auto& browser) { return browser->closed(); });
  };
  stepBrowsers();
  if (Stopped()) return;
  // Qt Network, the certificate store and a connection to the product server
  // are made ready while Chromium works on the first navigation, instead of
  // when its first request arrives.
  if (options_.warmServerConnection && !warmed_ && !browsers_.empty() &&
      QCoreApplication::instance() != nullptr) {
    warmed_ = true;
    WebRequests().Warm(deployment_.serverHost, host::kServerPort);
  }
  WatchPipe();
  const std::size_t handled = core->client().Dispatch(kMessagesPerStep, [this](const json& message) {
    if (!Stopped()) Dispatch(message);
  });
  // Requests Chromium paused just now are served in this round, not the next.
  if (handled != 0 && !Stopped()) stepBrowsers();
  // A step handles a bounded number of messages; the rest follow promptly.
  if (handled == kMessagesPerStep && !Stopped()) WorkSoon();
  if (pipeReadable_ && !Stopped() && core->client().WaitsForReadHint()) pipeReadable_->setEnabled(true);
  WatchWrites();
}

void ChromiumEngine::WatchWrites() {
  if (pipeWritable_ && core_ && !Stopped()) pipeWritable_->setEnabled(core_->client().WriteBlocked());
}

void ChromiumEngine::WorkSoon() {
  if (workQueued_ || !promptWork_) return;
  workQueued_ = true;
  QMetaObject::invokeMethod(
      promptWork_.get(),
      [this] {
        workQueued_ = false;
        Guarded([this] { Work(); });
      },
      Qt::QueuedConnection);
}

void ChromiumEngine::WatchPipe() {
  if (pipeReadable_ || QCoreApplication::instance() == nullptr) return;
  DevToolsClient& client = core_->client();
  pipeReadable_ = std::make_unique<QSocketNotifier>(client.ReplyFd(), QSocketNotifier::Read);
  // The step reads; the notifier only says that there is something to read.
  QObject::connect(pipeReadable_.get(), &QSocketNotifier::activated, pipeReadable_.get(), [this] {
    pipeReadable_->setEnabled(false);
    if (core_) core_->client().HintReadable();
    WorkSoon();
  });
  client.UseReadHints();
  pipeWritable_ = std::make_unique<QSocketNotifier>(client.CommandFd(), QSocketNotifier::Write);
  pipeWritable_->setEnabled(false);
  QObject::connect(pipeWritable_.get(), &QSocketNotifier::activated, pipeWritable_.get(), [this] {
    pipeWritable_->setEnabled(false);
    if (!core_ || Stopped()) return;
    // Writing refills a streamed body from its handler: shell code, run here
    // from the event loop as it would be from a step.
    if (Guarded([this] { core_->client().WriteMore(); })) WatchWrites();
  });
  // What Chromium writes and what shell code continues is worked on at once,
  // between two steps; the steps go on as before.
  promptWork_ = std::make_unique<QObject>();
  core_->SetWake([this] { WorkSoon(); });
}

void ChromiumEngine::CheckAlive() {
  // Chromium's end closes the pipe at once; its exit status is only asked
  // for now and then, as a step is made a thousand times a second.
  const auto now = std::chrono::steady_clock::now();
  if (!core_->client().PipeClosed() && now < nextAliveCheck_) return;
  nextAliveCheck_ = now + milliseconds(100);
  if (core_->client().Alive()) return;
  deathReported_ = true;
  for (const auto& browser : browsers_) browser->Abandon();
  browsers_.clear();
  try {
    throw std::runtime_error("Chromium exited unexpectedly (process " +
                             std::to_string(core_->client().pid()) + "); the browser is gone");
  } catch (const std::runtime_error&) {
    host::ReportUncaught(std::current_exception());
  }
}

void ChromiumEngine::Dispatch(const json& message) {
  const std::string sessionId = Text(message, "sessionId");
  if (!sessionId.empty()) {
    // Found first, called after: the shell code it calls may add browsers.
    const auto owner = std::find_if(browsers_.begin(), browsers_.end(),
                                    [&](const auto& browser) { return browser->OwnsSession(sessionId); });
    if (owner == browsers_.end()) return;
    const std::shared_ptr<ChromiumBrowser> browser = *owner;
    browser->OnEvent(message);
    return;
  }
  const std::string method = Text(message, "method");
  const json params = message.value("params", json::object());
  if (method == "Target.attachedToTarget") {
    OnPageAttached(params);
  } else if (method.rfind("Browser.download", 0) == 0) {
    if (downloads_) downloads_->OnEvent(method, params);
  } else if (method == "Target.detachedFromTarget") {
    const auto browsers = browsers_;
    for (const auto& browser : browsers) browser->OnDetached(Text(params, "sessionId"));
  } else if (method == "Target.targetCreated" || method == "Target.targetInfoChanged") {
    const json info = params.value("targetInfo", json::object());
    if (printed_) printed_->OnTarget(Text(info, "targetId"), Text(info, "url"));
  } else if (method == "Target.targetDestroyed") {
    if (printed_) printed_->OnTargetGone(Text(params, "targetId"));
  }
}

void ChromiumEngine::OnPageAttached(const json& params) {
  const std::string sessionId = Text(params, "sessionId");
  const json info = params.value("targetInfo", json::object());
  const std::string targetId = Text(info, "targetId");
  for (const auto& browser : browsers_) {
    if (browser->OwnsSession(sessionId)) return;  // the engine's own attachment
  }
  DevToolsClient& client = core_->client();
  if (!params.value("waitingForDebugger", false)) {
    // A page that was already running when attachment was switched on.
    client.Send("Target.detachFromTarget", {{"sessionId", sessionId}});
    return;
  }
  if (Text(info, "type") == "shared_worker") {
    // Shared by the pages of one origin; this shell has one browser. With no
    // browser to answer its requests it stays paused rather than run.
    for (const auto& browser : browsers_) {
      if (!browser->closed()) {
        const std::shared_ptr<ChromiumBrowser> owner = browser;
        owner->AdoptWorker(params);
        return;
      }
    }
    return;
  }
  const std::string opener = Text(info, "openerId");
  const auto browsers = browsers_;
  for (const auto& browser : browsers) {
    if (!opener.empty() && browser->OwnsTarget(opener)) {
      browser->AdoptPopup(targetId, sessionId);
      return;
    }
  }
  if (std::find(ownTargets_.begin(), ownTargets_.end(), targetId) != ownTargets_.end()) {
    client.Send("Runtime.runIfWaitingForDebugger", json::object(), sessionId);
    client.Send("Target.detachFromTarget", {{"sessionId", sessionId}});
    return;
  }
  // A page nobody here opened (its opener closed meanwhile) would load
  // without the shell's proxy: it is not let run.
  client.Send("Target.closeTarget", {{"targetId", targetId}});
}

std::string ChromiumEngine::TakeInitialPage() {
  DevToolsClient& client = core_->client();
  if (!initialPageTaken_) {
    initialPageTaken_ = true;
    const json targets = client.Call("Target.getTargets", json::object());
    for (const json& target : targets.value("targetInfos", json::array())) {
      if (Text(target, "type") == "page") return Text(target, "targetId");
    }
  }
  const json created = client.Call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}});
  std::string targetId = Text(created, "targetId");
  ownTargets_.push_back(targetId);
  return targetId;
}

std::shared_ptr<engine::Browser> ChromiumEngine::CreateBrowserSync(const engine::WindowInfo& windowInfo,
                                                                   const engine::BrowserSettings&,
                                                                   const std::string& navigateUrl) {
  RequireRunning("CreateBrowserSync");
  auto browser = std::make_shared<ChromiumBrowser>(core_, TakeInitialPage(), windowInfo.parentHandle());
  // The downloads window belongs to the window the first browser is shown in.
  if (downloads_ && browsers_.empty() && windowInfo.parentHandle()) {
    if (QWidget* host = QWidget::find(static_cast<WId>(*windowInfo.parentHandle()))) {
      downloads_->SetOwner(host->window());
    }
  }
  browser->Open(navigateUrl);
  browsers_.push_back(browser);
  return browser;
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
  for (const auto& browser : browsers_) {
    if (!browser->closed() && browser->parentHandle() == windowHandle) return browser;
  }
  return nullptr;
}

void ChromiumEngine::Shutdown() {
  if (down_) return;
  down_ = true;
  for (const auto& browser : browsers_) browser->Abandon();
  browsers_.clear();
  pipeReadable_.reset();  // before the pipe it watches closes
  pipeWritable_.reset();
  promptWork_.reset();
  if (core_) core_->SetWake(nullptr);
  // Cancelling what still runs calls shell clients back; their answers have
  // no browser to go to any more.
  webRequests_.reset();
  if (core_) {
    DevToolsClient& client = core_->client();
    if (client.Alive()) {
      client.Send("Browser.close", json::object());
      client.Flush(milliseconds(500));
    }
    client.Terminate(milliseconds(2000));
    core_.reset();
  }
  printed_.reset();
  downloads_.reset();
  profile_.reset();
}

std::string ChromiumEngine::EvaluateForTest(const std::string& expression) {
  RequireRunning("EvaluateForTest");
  const auto open =
      std::find_if(browsers_.rbegin(), browsers_.rend(), [](const auto& b) { return !b->closed(); });
  if (open == browsers_.rend()) throw std::logic_error("no open browser");
  std::optional<json> reply;
  (*open)->Evaluate(expression, [&reply](const json& answer) { reply = answer; });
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

pid_t ChromiumEngine::ChromiumPidForTest() const { return core_ ? core_->client().pid() : -1; }

}  // namespace plexo::chromium
