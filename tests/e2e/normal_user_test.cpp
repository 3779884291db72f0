// The shell as a normal user meets it (not root: Chromium's sandbox on), on a
// private X display, against the demo product server: nothing of Chromium's
// own shows above the page. The server plays a site of the test's own, whose
// page says its size in the address of a request the server logs.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "child.h"
#include "isolation.h"
#include "normal_user.h"
#include "picture.h"
#include "x_session.h"

namespace plexo::testing {
namespace {

namespace fs = std::filesystem;

constexpr auto kPatience = std::chrono::seconds(90);
const char* const kStateDir = "/tmp/demo-state";
const char* const kSiteDir = "/tmp/bar-site";
// The page's colours: a strip along its top edge and the rest.
constexpr Rgb kTopStrip{0xff, 0x00, 0xff}, kBody{0x20, 0x80, 0x40};
constexpr int kStripRows = 8;
constexpr int kTolerance = 24;

// The server answers every request without credentials with its login
// page: here the page of the test, which reports its viewport's size on
// load and on every resize.
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Sizes</title><style>
  html, body { margin: 0; height: 100%; background: #208040; overflow: hidden; }
  #top { position: fixed; left: 0; top: 0; width: 100%; height: 8px; background: #ff00ff; }
</style></head><body><div id="top"></div><script>
  const report = () => { new Image().src = "/viewport/" + innerWidth + "x" + innerHeight; };
  addEventListener("resize", report);
  report();
</script></body></html>
)";

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  }
  return true;
}

// The last viewport size the page reported, from the server's request log.
std::optional<QSize> LastViewport(const std::string& log) {
  static const std::regex kReport(R"( /viewport/(\d+)x(\d+) )");
  std::optional<QSize> last;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), kReport); it != std::sregex_iterator(); ++it) {
    last = QSize(std::stoi((*it)[1]), std::stoi((*it)[2]));
  }
  return last;
}

// A process's /proc status field ("Seccomp", "Uid"), its value's first word.
std::string StatusField(long pid, const std::string& name) {
  std::istringstream status(ReadFile(fs::path("/proc") / std::to_string(pid) / "status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) {
      std::istringstream value(line.substr(name.size() + 1));
      std::string first;
      value >> first;
      return first;
    }
  }
  return {};
}

// Chromium's renderers among the descendants of pid.
std::vector<long> Renderers(pid_t shell) {
  std::vector<long> renderers;
  for (const long pid : DescendantsOf(shell)) {
    std::string commandLine = ReadFile(fs::path("/proc") / std::to_string(pid) / "cmdline");
    std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
    if (commandLine.find("--type=renderer") != std::string::npos) renderers.push_back(pid);
  }
  return renderers;
}

// The shell's largest viewable top-level window: its main window.
std::optional<WindowFacts> MainWindow(const XSession& x, pid_t shell) {
  std::optional<WindowFacts> main;
  for (const WindowFacts& w : x.Tree()) {
    if (w.pid != shell || !w.topLevel || !w.viewable) continue;
    if (!main ||
        w.geometry.width() * w.geometry.height() > main->geometry.width() * main->geometry.height()) {
      main = w;
    }
  }
  return main;
}

// Rows [top, top + rows) of area, every 16th pixel across, all near colour.
bool RowsAre(const QImage& screen, const QRect& area, int top, int rows, Rgb colour) {
  for (int y = area.top() + top; y < area.top() + top + rows; ++y) {
    for (int x = area.left(); x <= area.right(); x += 16) {
      if (!Near(screen.pixel(x, y), colour, kTolerance)) return false;
    }
  }
  return true;
}

void WriteSite() {
  fs::create_directories(fs::path(kSiteDir) / "web");
  fs::create_directories(fs::path(kSiteDir) / "data");
  std::ofstream(fs::path(kSiteDir) / "web" / "login.html") << kPage;
  fs::copy_file(PLEXO_DEMO_USERS, fs::path(kSiteDir) / "users.htdigest",
                fs::copy_options::overwrite_existing);
}

TEST(AsANormalUser, ThePageFillsTheWindowWithNoBarOfChromiumsAboveItAndRenderersAreSandboxed) {
  WriteSite();
  PrivateDisplay display;
  Bundle bundle;
  const ShellAccount account(bundle);
  ASSERT_TRUE(account.normal()) << "the test runs the shell as uid " << kNormalUid
                                << ": it needs root (outside a user namespace), and no PLEXO_TEST_AS_ROOT";
  // The server stays root's: port 80.
  Child server(PLEXO_DEMO_SERVER, {"--state-dir", kStateDir, "--site", kSiteDir},
               QProcessEnvironment::systemEnvironment());
  ASSERT_TRUE(WaitUntil([&] { return server.out().find("listening on") != std::string::npos; }))
      << server.out();
  const QString program = QString::fromStdString(bundle.executable().string());
  Child shell(
      account.Program(program), account.Arguments(program),
      account.Environment({{"DISPLAY", display.name()},
                           {"PLEXORADIAN_SERVER_HOST", "localhost"},
                           {"PLEXORADIAN_CA_FILE", account.Readable(fs::path(kStateDir) / "ca.pem")}}));
  XSession x(display.name(), display.screenName());
  const auto transcript = [&] {
    return "\n--- shell:\n" + shell.out() + "\n--- server:\n" + server.out() + "\n--- window manager " +
           display.manager() + ":\n" + display.ManagerLog();
  };

  // Once the page has reported its size and its colour shows at the bottom
  // of the main window (a bar would push the page down, never off the
  // window's bottom), and the two stand still.
  std::optional<WindowFacts> main;
  std::optional<QSize> viewport;
  QImage screen;
  std::optional<std::pair<QSize, QRgb>> last;
  auto since = std::chrono::steady_clock::now();
  const bool shown = WaitUntil([&] {
    if (!shell.running()) return true;
    main = MainWindow(x, shell.pid());
    viewport = LastViewport(server.out());
    if (!main || !viewport) return false;
    screen = x.Screenshot();
    const QRect& area = main->geometry;
    if (!RowsAre(screen, area, area.height() - 4, 4, kBody)) return false;
    const std::pair<QSize, QRgb> now{*viewport, screen.pixel(area.center().x(), area.top() + 2)};
    if (!last || *last != now) {
      last = now;
      since = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(500);
  });
  fs::create_directories(PLEXO_E2E_SHOTS);
  screen.save(QString::fromStdString(std::string(PLEXO_E2E_SHOTS) + "/" + display.manager() +
                                     "-NormalUserNoBar-page.png"));
  ASSERT_TRUE(shown && shell.running()) << "the page never showed" << transcript();

  const QRect& area = main->geometry;
  EXPECT_EQ(viewport->height(), area.height()) << "the page's window.innerHeight" << transcript();
  EXPECT_EQ(viewport->width(), area.width()) << "the page's window.innerWidth";
  EXPECT_TRUE(RowsAre(screen, area, 0, kStripRows, kTopStrip))
      << "the window's top rows are not the page's: "
      << Describe(screen.pixel(area.center().x(), area.top() + 2));
  EXPECT_TRUE(RowsAre(screen, area, kStripRows + 2, area.height() - kStripRows - 2, kBody));

  // Chromium's sandbox, as the user gets it: each renderer under the
  // user's uid, in seccomp's filter mode (2).
  const std::vector<long> renderers = Renderers(shell.pid());
  ASSERT_FALSE(renderers.empty()) << transcript();
  for (const long pid : renderers) {
    EXPECT_EQ(StatusField(pid, "Uid"), std::to_string(account.uid())) << "renderer " << pid;
    EXPECT_EQ(StatusField(pid, "Seccomp"), "2") << "renderer " << pid;
  }
  // Nothing says the sandbox is off (as it does for root), nor anything else
  // in the error log.
  EXPECT_EQ(shell.out().find("sandbox"), std::string::npos) << shell.out();
  EXPECT_EQ(bundle.ErrorLog(), "");
}

}  // namespace
}  // namespace plexo::testing
