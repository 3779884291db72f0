// A small program that ends through the installed error hook, so tests can
// see the real exit status, console and error log. Usage:
//   hook_child <main|slot|terminate> <bundle directory> [message]

#include <exception>
#include <stdexcept>
#include <string>

#include <QCoreApplication>
#include <QTimer>

#include "fake/fake_engine.h"
#include "fake/fake_host.h"
#include "platform/host/clock.h"
#include "platform/host/console.h"
#include "platform/host/error_hook.h"
#include "platform/host/random.h"
#include "platform/host/runtime.h"
#include "startup/except_hook.h"

namespace {

// What the shell's application object does with an error escaping a slot.
class ReportingApplication final : public QCoreApplication {
 public:
  using QCoreApplication::QCoreApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QCoreApplication::notify(receiver, event);
    } catch (...) {
      plexo::host::ReportUncaught(std::current_exception());
      return false;
    }
  }
};

[[noreturn]] void Throw(const std::string& message) { throw std::runtime_error(message); }
// The error meets a noexcept boundary: std::terminate, not the catch in main.
void Escape(const std::string& message) noexcept { Throw(message); }

int Run(int argc, char** argv, plexo::startup::Module& module) {
  const std::string mode = argv[1];
  const std::string message = argc > 3 ? argv[3] : "thrown in " + mode;
  plexo::startup::InstallExceptHook(module);
  if (mode == "slot") {
    ReportingApplication app(argc, argv);
    QTimer::singleShot(0, &app, [&] { throw std::runtime_error(message); });
    return app.exec();
  }
  if (mode == "terminate") Escape(message);
  Throw(message);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(plexo::host::TerminateHandler);
  if (argc < 3) return 2;
  plexo::host::StdoutConsole console;
  plexo::host::ProcessRuntime runtime(argc, argv);
  const plexo::host::SystemClock clock;
  plexo::host::SystemRandom random;
  const plexo::testing::FakeProcessList processes;
  const plexo::testing::FakeScreen screen;
  plexo::testing::FakeEngine engine;
  plexo::startup::Module module{console,   runtime, clock,  random,
                                processes, screen,  engine, plexo::host::Deployment::BuildDefaults(),
                                false,     "",      ""};
  module.MEIPASS = argv[2];
  try {
    return Run(argc, argv, module);
  } catch (...) {
    plexo::host::ReportUncaught(std::current_exception());
    return 0;  // the hook never comes back: 0 would show it did
  }
}
