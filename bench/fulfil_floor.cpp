// The part of a large body's time that is Chromium's own and no client can
// avoid: the engine fulfils a paused request with a body already in memory
// (no download at all), and the page measures fetch + arrayBuffer as it does
// against a server. Added to curl's download of the same body, that is the
// least time the shell can take, since the body must be whole before
// Chromium sees the headers. bench/run starts it on its X display; it prints
// "body16 <ms>" and "body64 <ms>".

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "platform/chromium/chromium_engine.h"
#include "platform/host/deployment.h"
#include "platform/host/error_hook.h"

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;
const std::string kOrigin = "https://plexo.test:80";

// Serves its body in slices as the shell's resource handler does (each slice
// copied once), from one copy made before anything is timed.
class MemoryBody final : public plexo::engine::ResourceHandlerProtocol {
 public:
  MemoryBody(std::shared_ptr<const std::string> body, std::string mimeType)
      : body_(std::move(body)), mimeType_(std::move(mimeType)) {}

  bool ProcessRequest(std::shared_ptr<plexo::engine::Request> /*request*/,
                      std::shared_ptr<plexo::engine::Callback> callback) override {
    callback->Continue();
    return true;
  }
  void GetResponseHeaders(plexo::engine::Response& response, std::int64_t& length,
                          std::string& /*redirect*/) override {
    response.SetStatus(200);
    response.SetStatusText("OK");
    response.SetMimeType(mimeType_);
    response.SetHeaderMultimap({{"Cache-Control", "no-store"}});
    length = static_cast<std::int64_t>(body_->size());
  }
  bool ReadResponse(std::string& data, std::int64_t bytesToRead, std::int64_t& bytesRead,
                    std::shared_ptr<plexo::engine::Callback> /*callback*/) override {
    if (offset_ >= body_->size()) return false;
    data.assign(*body_, offset_, static_cast<std::size_t>(bytesToRead));
    offset_ += data.size();
    bytesRead = static_cast<std::int64_t>(data.size());
    return true;
  }
  bool CanGetCookie(const plexo::engine::Cookie& /*cookie*/) override { return true; }
  bool CanSetCookie(const plexo::engine::Cookie& /*cookie*/) override { return true; }
  void Cancel() override {}

 private:
  std::shared_ptr<const std::string> body_;
  std::string mimeType_;
  std::size_t offset_ = 0;
};

class Site final : public plexo::engine::ClientHandlerProtocol {
 public:
  Site() {
    page_ = std::make_shared<const std::string>(R"(<!doctype html><html><body><script>
async function body(path) {
  const t0 = performance.now();
  const r = await fetch(path, {cache: 'no-store'});
  const b = await r.arrayBuffer();
  if (b.byteLength === 0) throw new Error('empty body');
  return performance.now() - t0;
}
(async () => {
  const body16 = await body('/body16');
  const body64 = await body('/body64');
  await floor(body16, body64);
})().catch(e => floor(-1, String(e)));
</script></body></html>)");
    std::mt19937 random(11);
    std::string chunk(kMiB, '\0');
    for (char& c : chunk) c = static_cast<char>(random());
    for (const auto& [name, size] : {std::pair{"/body16", 16}, std::pair{"/body64", 64}}) {
      auto body = std::make_shared<std::string>();
      body->reserve(size * kMiB);
      for (int i = 0; i < size; ++i) body->append(chunk);
      bodies_[kOrigin + name] = std::move(body);
    }
  }

  std::shared_ptr<plexo::engine::ResourceHandlerProtocol> GetResourceHandler(
      std::shared_ptr<plexo::engine::Browser> /*browser*/, std::shared_ptr<plexo::engine::Frame> /*frame*/,
      std::shared_ptr<plexo::engine::Request> request) override {
    const auto found = bodies_.find(request->GetUrl());
    if (found != bodies_.end())
      return std::make_shared<MemoryBody>(found->second, "application/octet-stream");
    return std::make_shared<MemoryBody>(page_, "text/html");
  }

 private:
  std::shared_ptr<const std::string> page_;
  std::map<std::string, std::shared_ptr<const std::string>> bodies_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <Chromium subprocess link>\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  const QApplication app(argc, argv);
  int status = 1;
  plexo::host::InstallErrorHook([&](const plexo::host::UncaughtError& error) {
    std::fprintf(stderr, "%s: %s\n", error.type.c_str(), error.message.c_str());
    QCoreApplication::exit(1);
  });

  plexo::host::Deployment deployment;
  deployment.serverHost = "plexo.test";  // exists nowhere: nothing is looked up
  plexo::chromium::ChromiumEngine engine(deployment, {.warmServerConnection = false});
  plexo::engine::SettingsMap settings;
  settings.Set("locale", std::string("en-US"));
  settings.Set("browser_subprocess_path", std::string(argv[1]));
  engine.Initialize(settings, {});

  auto site = std::make_shared<Site>();
  auto bindings = engine.JavascriptBindings(false, true);
  bindings->SetFunction("floor", [&](const plexo::engine::JsArgs& args) {
    if (args.size() == 2 && args[0].is_number() && args[0].get<double>() >= 0) {
      std::printf("body16 %.1f\nbody64 %.1f\n", args[0].get<double>(), args[1].get<double>());
      status = 0;
    } else {
      std::fprintf(stderr, "the page failed: %s\n", plexo::engine::JsValue(args).dump().c_str());
    }
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    return plexo::engine::JsValue(nullptr);
  });
  auto browser = engine.CreateBrowserSync({}, {}, kOrigin + "/floor.html");
  browser->SetClientHandler(site);
  browser->SetJavascriptBindings(bindings);

  // The engine's step, as the shell runs it; the pipe's own watchers do the rest.
  QTimer step;
  QObject::connect(&step, &QTimer::timeout, [&] { engine.MessageLoopWork(); });
  step.start(1);
  QTimer::singleShot(120000, [] {
    std::fputs("no result in 120 s\n", stderr);
    QCoreApplication::exit(1);
  });
  QApplication::exec();
  step.stop();
  browser.reset();
  engine.Shutdown();
  return status;
}
