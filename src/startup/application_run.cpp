#include "startup/application_run.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>

#include <Qt>

#include "platform/host/instance_listener.h"
#include "platform/system/display.h"
#include "platform/system/window_activation.h"
#include "shell/cef_application.h"
#include "shell/come_forward.h"
#include "shell/main_window.h"
#include "shell/shell_context.h"
#include "startup/except_hook.h"

namespace plexo::startup {
namespace {

std::string RequireBundleDirectory(const host::Runtime& runtime) {
  std::optional<std::string> directory = runtime.BundleDirectory();
  if (!directory) throw std::runtime_error("the host has no bundle directory");
  return *std::move(directory);
}

// A later start of the program brings this window forward (the later start
// itself is refused and ends). Without the socket the shell runs on, saying
// so once on standard error.
std::unique_ptr<host::InstanceListener> ListenForLaterStarts(const host::SocketPlace& socket, QWidget& window,
                                                             platform::WindowActivation& activation) {
  if (!socket.socket) return nullptr;
  std::string why;
  auto listener = host::InstanceListener::Open(
      socket, [&window, &activation] { shell::ComeForward(window, activation); }, why);
  if (!listener)
    std::fprintf(stderr, "Plexoradian: a later start can't bring this window forward: %s\n", why.c_str());
  return listener;
}

shell::ShellContext ShellContextOf(Module& module) {
  return shell::ShellContext{module.cefpython,  module.console, module.clock,  module.random,
                             module.deployment, module.screen,  module.runtime};
}

}  // namespace

void set_meipass(Module& module, std::string newpass) { module.MEIPASS = std::move(newpass); }

engine::SettingsMap BaseSettings(const std::string& meipass) {
  engine::SettingsMap settings;
  settings.Set("log_file", JoinPath(meipass, "debug.log"));
  settings.Set("context_menu", engine::NestedSettings{{"enabled", false}});
  settings.Set("log_severity", engine::LOGSEVERITY_DISABLE);
  settings.Set("locale", std::string("en-US"));
  settings.Set("release_dcheck_enabled", true);
  return settings;
}

engine::SwitchesMap CommandLineSwitches(const host::Deployment& deployment) {
  engine::SwitchesMap switches;
  switches.Set("allow-file-access", "");
  switches.Set("allow-file-access-from-files", "");
  if (deployment.ignoreCertErrors) switches.Set("ignore-certificate-errors", "");
  return switches;
}

void everything(Module& module) {
  InstallExceptHook(module);
  engine::SettingsMap settings = BaseSettings(module.MEIPASS);
  module.console.WriteLine("Starting process...");
  settings.Set("browser_subprocess_path", JoinPath(RequireBundleDirectory(module.runtime), "subprocess.exe"));
  // The application object needs a display, and without one Qt aborts on the
  // spot; asked first, the answer is an ordinary error, before the engine
  // has started anything it would have to clean up.
  platform::DisplayConnection display = platform::RequireDisplay(module.runtime.Arguments());
  module.cefpython.Initialize(settings, CommandLineSwitches(module.deployment));
  for (const std::string& notice : module.cefpython.StartNotices()) {
    RecordNotice(notice, module);
  }

  shell::CefApplication app(module.runtime.Arguments(), module.cefpython);
  display.Close();  // Qt holds its own now
  module.console.WriteLine("loading app...");
  const shell::ShellContext context = ShellContextOf(module);
  shell::MainWindow mainWindow(context);
  // Three calls on purpose: each replaces the whole set, so only the title
  // hint is requested in the end (Qt itself adds the window type and, with a
  // title bar, the system menu).
  mainWindow.setWindowFlags(Qt::CustomizeWindowHint);
  mainWindow.setWindowFlags(Qt::WindowSystemMenuHint);
  mainWindow.setWindowFlags(Qt::WindowTitleHint);
  mainWindow.showFullScreen();
  platform::X11WindowActivation activation;
  module.laterStarts = ListenForLaterStarts(module.instanceSocket, mainWindow, activation);
  module.console.WriteLine("loading GUI...");

  (void)shell::CefApplication::exec();
  module.laterStarts.reset();  // a start from now on finds no shell to bring forward
  app.stopTimer();
  module.cefpython.Shutdown();
}

}  // namespace plexo::startup
