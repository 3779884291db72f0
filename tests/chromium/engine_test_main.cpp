#include "engine_test_main.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

#include <cstdlib>
#include <thread>

#include "platform/chromium/chromium_engine.h"

namespace plexo::chromium {

std::string BuiltProgram(const char* variable, const char* built) {
  const char* named = std::getenv(variable);
  return named != nullptr && *named != '\0' ? named : built;
}

std::string Subprocess() { return BuiltProgram("PLEXO_TEST_SUBPROCESS", PLEXO_TEST_SUBPROCESS); }

std::unique_ptr<ChromiumEngine> StartEngine(const host::Deployment& deployment,
                                            const engine::SwitchesMap& switches,
                                            ChromiumEngine::Options options) {
  auto engine = std::make_unique<ChromiumEngine>(deployment, options);
  engine::SettingsMap settings;
  settings.Set("locale", std::string("en-US"));
  settings.Set("browser_subprocess_path", Subprocess());
  engine->Initialize(settings, switches);
  return engine;
}

std::vector<host::UncaughtError>& Uncaught() {
  static std::vector<host::UncaughtError> errors;
  return errors;
}

bool PumpUntil(ChromiumEngine& engine, const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    engine.MessageLoopWork();
    QCoreApplication::processEvents();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::string PageResult(ChromiumEngine& engine, std::chrono::milliseconds timeout) {
  std::string title;
  auto last = std::chrono::steady_clock::now();
  // Evaluating in the page is a round trip: not on every step.
  PumpUntil(
      engine,
      [&] {
        if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(50)) return false;
        last = std::chrono::steady_clock::now();
        title = engine.EvaluateForTest("document.title");
        return title.rfind("done:", 0) == 0;
      },
      timeout);
  return title.rfind("done:", 0) == 0 ? title.substr(5) : "(no result; title '" + title + "')";
}

}  // namespace plexo::chromium

int main(int argc, char** argv) {
  // Chromium's windows go inside the tests' Qt windows: both on X11.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  plexo::host::InstallErrorHook(
      [](const plexo::host::UncaughtError& error) { plexo::chromium::Uncaught().push_back(error); });
  return RUN_ALL_TESTS();
}
