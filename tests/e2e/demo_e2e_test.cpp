// The shell and the demo product server together, as a user meets them: the
// real executable on a private X display, the user's clicks and keys as
// synthetic X input, what the user sees read from the screen, and what the
// server saw read from its request log. Each test runs in namespaces of its
// own (port 80, the process list and /tmp are private).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catcher.h"
#include "child.h"
#include "isolation.h"
#include "normal_user.h"
#include "picture.h"
#include "x_session.h"

namespace plexo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr auto kPatience = std::chrono::seconds(90);
constexpr int kTolerance = 24;
const char* const kStateDir = "/tmp/demo-state";

// The ends of the two colour scales the test uses (the web app's stops).
constexpr Rgb kViridisLow{0x44, 0x01, 0x54}, kViridisHigh{0xfd, 0xe7, 0x25};
constexpr Rgb kMagmaLow{0x00, 0x00, 0x04}, kMagmaHigh{0xfc, 0xfd, 0xbf};
// The login page's button and field fill, the app's colour-scale control.
constexpr Rgb kSignInButton{0x25, 0x63, 0xeb}, kFieldFill{0xe2, 0xe8, 0xf0}, kScaleControl{0x25, 0x63, 0xeb};
constexpr Rgb kRefusalBox{0xfe, 0xe2, 0xe2}, kFocusRing{0x81, 0x8c, 0xf8}, kSignInHover{0x1d, 0x4e, 0xd8};
constexpr Rgb kSignInPressed{0x1e, 0x3a, 0x8a};
// The web app's note why a colour range was refused.
constexpr Rgb kRefusalNote{0xb9, 0x1c, 0x1c};
// Cells without a reading, on every scale, and their entry in the legend.
constexpr Rgb kMissing{0xff, 0x00, 0xff};
// The sidebar's width: what lies left of it on the screen is the sidebar's.
constexpr int kSidebarWidth = 288;
// The page's question before logging out is a white box; the page under it
// is dimmed.
constexpr Rgb kDialog{0xff, 0xff, 0xff};
// The app's "About this data" button, and the bands at the top and bottom of
// the help page it opens (which mark that window's edges).
constexpr Rgb kAboutButton{0xc2, 0x41, 0x0c}, kHelpBand{0x7c, 0x2d, 0x12};
// The help page's link to the data sheet, and the band on the sheet's page
// (demo/web/sensor-layout.pdf).
constexpr Rgb kSheetLink{0x0f, 0x76, 0x6e}, kSheetBand{0xdb, 0x27, 0x77};
const std::string kMainTitle = "Plexoradian: Data Visualizations for Matrix Data";
const std::string kHelpTitle = "About this data";
// Where and how large the app asks for the help window (window.open).
const QRect kHelpPlace(100, 100, 500, 350);

// Runs Qt's events (the children's output) until done() holds.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  }
  return true;
}

struct LogLine {
  std::string method, target, authorization;
  int status = 0;
  bool marker = false;
};

std::vector<LogLine> RequestLog(const std::string& out) {
  static const std::regex kLine(R"(^\S+ (\S+) (\S+) (\d{3}) marker=(yes|no) authorization=(\S+))");
  std::vector<LogLine> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, kLine)) {
      lines.push_back({m[1], m[2], m[5], std::stoi(m[3]), m[4] == "yes"});
    }
  }
  return lines;
}

// The first request for the start page at or after index from: the reload
// a sign-in makes. log.size() when there is none.
std::size_t StartPageFrom(const std::vector<LogLine>& log, std::size_t from) {
  while (from < log.size() && log[from].target != "/newSplashNav.html") ++from;
  return from;
}

// Where the matrix's cells holding value lie: a rectangle of rows and columns.
struct CellBlock {
  int row = 0, column = 0, rows = 0, columns = 0;
};

struct SampleMatrix {
  int rows = 0, columns = 0;
  CellBlock hottest, coldest;  // the cells at the highest reading and the lowest
  CellBlock missing;           // the cells without a reading (null)
  std::vector<std::vector<std::optional<double>>> values;
  std::vector<double> sorted;  // the readings, missing ones left out

  // The lowest and highest reading in whole rows [first, end).
  [[nodiscard]] std::pair<double, double> RowsSpan(int first, int end) const {
    double low = 1e300;
    double high = -1e300;
    for (int r = first; r < end; ++r) {
      for (const std::optional<double>& v : values[r]) {
        if (!v) continue;
        low = std::min(low, *v);
        high = std::max(high, *v);
      }
    }
    return {low, high};
  }

  // The p-th percentile of the readings, between the two nearest ranks.
  [[nodiscard]] double Percentile(double p) const {
    const double at = p / 100 * static_cast<double>(sorted.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, sorted.size() - 1);
    return sorted[low] + (sorted[high] - sorted[low]) * (at - static_cast<double>(low));
  }
};

// The bounding rectangle of the cells that match.
CellBlock BlockOf(const std::vector<std::vector<std::optional<double>>>& values,
                  const std::function<bool(const std::optional<double>&)>& match) {
  int top = -1;
  int bottom = -1;
  int left = -1;
  int right = -1;
  for (int r = 0; r < static_cast<int>(values.size()); ++r) {
    for (int c = 0; c < static_cast<int>(values[r].size()); ++c) {
      if (!match(values[r][c])) continue;
      top = top < 0 ? r : top;
      bottom = r;
      left = left < 0 ? c : std::min(left, c);
      right = std::max(right, c);
    }
  }
  return {top, left, bottom - top + 1, right - left + 1};
}

SampleMatrix LoadSample() {
  QFile file(PLEXO_DEMO_MATRIX);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("can't read " PLEXO_DEMO_MATRIX);
  const QJsonObject matrix = QJsonDocument::fromJson(file.readAll()).object();
  SampleMatrix sample;
  for (const auto& row : matrix["values"].toArray()) {
    std::vector<std::optional<double>>& cells = sample.values.emplace_back();
    for (const auto& v : row.toArray()) {
      cells.push_back(v.isNull() ? std::nullopt : std::optional<double>(v.toDouble()));
      if (v.isDouble()) sample.sorted.push_back(v.toDouble());
    }
  }
  std::sort(sample.sorted.begin(), sample.sorted.end());
  const double low = sample.sorted.front();
  const double high = sample.sorted.back();
  sample.rows = static_cast<int>(sample.values.size());
  sample.columns = static_cast<int>(sample.values[0].size());
  sample.hottest = BlockOf(sample.values, [&](const auto& v) { return v && *v == high; });
  sample.coldest = BlockOf(sample.values, [&](const auto& v) { return v && *v == low; });
  sample.missing = BlockOf(sample.values, [](const auto& v) { return !v; });
  return sample;
}

// The heatmap as found on the screen: the hottest block's rectangle gives
// the size of a cell and the place of cell (0, 0).
struct Placement {
  double cellWidth = 0, cellHeight = 0, x0 = 0, y0 = 0;
  [[nodiscard]] QPoint CentreOf(const CellBlock& block) const {
    return {static_cast<int>(x0 + (block.column + block.columns / 2.0) * cellWidth),
            static_cast<int>(y0 + (block.row + block.rows / 2.0) * cellHeight)};
  }
};

std::optional<Placement> FindHeatmap(const QImage& screen, const SampleMatrix& sample, Rgb high) {
  const std::optional<QRect> hot = SolidRegion(screen, high, kTolerance, 20);
  if (!hot) return std::nullopt;
  Placement p;
  p.cellWidth = (hot->width()) / static_cast<double>(sample.hottest.columns);
  p.cellHeight = (hot->height()) / static_cast<double>(sample.hottest.rows);
  p.x0 = hot->left() - sample.hottest.column * p.cellWidth;
  p.y0 = hot->top() - sample.hottest.row * p.cellHeight;
  return p;
}

// The scale's colours at the matrix's known cells: the hottest block in its
// top colour, the coldest in its bottom one, where the hottest says it is.
::testing::AssertionResult ShowsScale(const QImage& screen, const SampleMatrix& sample, Rgb low, Rgb high) {
  const std::optional<Placement> p = FindHeatmap(screen, sample, high);
  if (!p) return ::testing::AssertionFailure() << "no block in the scale's top colour";
  if (p->cellWidth < 1 || std::abs(p->cellWidth - p->cellHeight) > 0.25 * p->cellWidth) {
    return ::testing::AssertionFailure()
           << "cells of " << p->cellWidth << " x " << p->cellHeight << " pixels";
  }
  const QPoint hot = p->CentreOf(sample.hottest);
  const QPoint cold = p->CentreOf(sample.coldest);
  if (!PatchIs(screen, hot, 3, high, kTolerance)) {
    return ::testing::AssertionFailure() << "hottest cells " << Describe(screen.pixel(hot));
  }
  if (!PatchIs(screen, cold, 3, low, kTolerance)) {
    return ::testing::AssertionFailure()
           << "coldest cells at " << cold.x() << "," << cold.y() << " are " << Describe(screen.pixel(cold));
  }
  // The whole matrix lies on the screen.
  const QPoint end(static_cast<int>(p->x0 + sample.columns * p->cellWidth) - 1,
                   static_cast<int>(p->y0 + sample.rows * p->cellHeight) - 1);
  if (p->x0 < 0 || p->y0 < 0 || !screen.valid(end)) {
    return ::testing::AssertionFailure() << "the matrix reaches past the screen";
  }
  return ::testing::AssertionSuccess();
}

// What a screen shows counts once it has stood still a while, as a user
// waits for a window to stop moving: a manager may show a new window
// growing or fading in, the page in it smaller or dimmed, and two screens
// taken quickly may show one frame of that.
template <typename T>
class Steady {
 public:
  bool Still(const T& now) {
    const auto time = std::chrono::steady_clock::now();
    if (!last_ || !(*last_ == now)) {
      last_ = now;
      since_ = time;
    }
    return time - since_ >= std::chrono::milliseconds(500);
  }

 private:
  std::optional<T> last_;
  std::chrono::steady_clock::time_point since_;
};

// Every cell of the block in colour: a grid of small patches across it, two
// cells clear of its edges (the screencast's JPEG blurs them).
::testing::AssertionResult BlockIs(const QImage& screen, const Placement& p, const CellBlock& block,
                                   Rgb colour) {
  constexpr int kSteps = 6;
  for (int i = 0; i <= kSteps; ++i) {
    for (int j = 0; j <= kSteps; ++j) {
      const double column = block.column + 2 + (block.columns - 4) * i / static_cast<double>(kSteps);
      const double row = block.row + 2 + (block.rows - 4) * j / static_cast<double>(kSteps);
      const QPoint at(static_cast<int>(p.x0 + column * p.cellWidth),
                      static_cast<int>(p.y0 + row * p.cellHeight));
      if (!PatchIs(screen, at, 1, colour, kTolerance)) {
        return ::testing::AssertionFailure()
               << "the cell at row " << static_cast<int>(row) << ", column " << static_cast<int>(column)
               << " is " << Describe(screen.pixel(at));
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Kept as <manager>-<test>-<step>.png: the same test under each window
// manager side by side. PLEXO_E2E_SHOTS in the environment puts them
// elsewhere (runs side by side keep theirs apart).
void Keep(const QImage& screen, const std::string& name) {
  const char* chosen = std::getenv("PLEXO_E2E_SHOTS");
  const std::string folder = chosen != nullptr && *chosen != '\0' ? chosen : PLEXO_E2E_SHOTS;
  fs::create_directories(folder);
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  screen.save(
      QString::fromStdString(folder + "/" + WindowManagerOfTheRun() + "-" + test + "-" + name + ".png"));
}

// Chromium as the shell started it: the shell's descendants, and the window
// class of this run (its --class).
struct BrowserProcesses {
  std::set<long> pids;
  std::string windowClass;
};

BrowserProcesses BrowserOf(pid_t shell) {
  BrowserProcesses browser;
  for (const long pid : DescendantsOf(shell)) {
    browser.pids.insert(pid);
    std::string commandLine = ReadFile(fs::path("/proc") / std::to_string(pid) / "cmdline");
    std::replace(commandLine.begin(), commandLine.end(), '\0', '\n');
    static const std::regex kClass("(^|\n)--class=([^\n]*)");
    std::smatch m;
    if (browser.windowClass.empty() && std::regex_search(commandLine, m, kClass)) browser.windowClass = m[2];
  }
  return browser;
}

std::string Describe(const WindowFacts& w) {
  std::ostringstream out;
  out << std::hex << "0x" << w.id << std::dec << " \"" << w.title << "\" class " << w.instance << "/"
      << w.klass << " pid " << w.pid << " at " << w.geometry.x() << "," << w.geometry.y() << " "
      << w.geometry.width() << "x" << w.geometry.height() << (w.overrideRedirect ? " override-redirect" : "")
      << (w.viewable ? " viewable"
          : w.mapped ? " mapped"
                     : " unmapped")
      << (w.topLevel ? " top-level" : " inside 0x") << std::hex;
  if (!w.topLevel) out << w.topLevelAncestor;
  out << std::dec;
  if (w.wmState) out << " WM_STATE " << *w.wmState;
  return out.str();
}

// The windows that belong to a program (carry a pid or WM_STATE), one a line.
std::string DescribeClients(const std::vector<WindowFacts>& tree) {
  std::string text;
  for (const WindowFacts& w : tree) {
    if (w.pid >= 0 || w.wmState) text += "\n  " + Describe(w);
  }
  return text;
}

// Whatever the window manager does, the user meets the shell's windows
// only: none of Chromium's shows or is listed on its own (taskbar, window
// switcher), and the page is drawn inside the shell's main window, which
// covers the screen.
::testing::AssertionResult OnlyTheShellsWindowsShow(const XSession& x, pid_t shell) {
  const BrowserProcesses browser = BrowserOf(shell);
  const std::vector<WindowFacts> tree = x.Tree();
  const auto chromiums = [&](const WindowFacts& w) {
    return w.pid != shell &&
           (browser.pids.contains(w.pid) || (!browser.windowClass.empty() && w.klass == browser.windowClass));
  };
  const auto find = [&](unsigned long id) -> const WindowFacts* {
    for (const WindowFacts& w : tree) {
      if (w.id == id) return &w;
    }
    return nullptr;
  };
  std::string faults;
  if (x.ManagerRuns()) {
    for (const unsigned long id : x.ClientList()) {
      const WindowFacts* listed = find(id);
      if (listed == nullptr || listed->pid != shell) {
        faults += "\nthe manager lists a window not the shell's: " +
                  (listed != nullptr ? Describe(*listed) : "(gone) " + std::to_string(id));
      }
    }
  }
  const WindowFacts* page = nullptr;
  for (const WindowFacts& w : tree) {
    if (!chromiums(w) || w.overrideRedirect) continue;
    if (w.topLevel && w.mapped) faults += "\na window of Chromium's own: " + Describe(w);
    // The page's window is Chromium's largest with a window type (GTK's
    // leader and helper windows are small).
    if (w.hasWindowType && (page == nullptr || w.geometry.width() * w.geometry.height() >
                                                   page->geometry.width() * page->geometry.height())) {
      page = &w;
    }
  }
  const WindowFacts* main = find(x.WindowOf(shell, kMainTitle));
  if (main == nullptr) {
    faults += "\nno main window of the shell's";
  } else if (main->geometry != QRect(0, 0, 1280, 800)) {
    faults += "\nthe main window does not cover the screen: " + Describe(*main);
  }
  if (page == nullptr) {
    faults += "\nno page window of Chromium's (pids of Chromium: " + std::to_string(browser.pids.size()) +
              ", class \"" + browser.windowClass + "\")";
  } else {
    if (!page->viewable) faults += "\nChromium's page window is not viewable: " + Describe(*page);
    if (main != nullptr && page->topLevelAncestor != main->id) {
      faults += "\nChromium's page window is not inside the shell's main window: " + Describe(*page);
    }
  }
  if (faults.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << faults.substr(1) << "\nthe windows of programs:" << DescribeClients(tree);
}

// Another program to drive instead of the build's, when the environment
// names one: CI runs this scenario again against the installed packages
// (PLEXO_E2E_SHELL=/usr/bin/plexoradian, PLEXO_E2E_DEMO_SERVER=...).
QString ProgramOr(const char* variable, const std::string& built) {
  const char* named = std::getenv(variable);
  return QString::fromStdString(named != nullptr && named[0] != '\0' ? std::string(named) : built);
}

class DemoSession : public ::testing::Test {
 protected:
  explicit DemoSession(bool withSubprocess = true) : bundle_(withSubprocess) {}

  void StartBoth() {
    server_.emplace(ProgramOr("PLEXO_E2E_DEMO_SERVER", PLEXO_DEMO_SERVER),
                    QStringList{"--state-dir", kStateDir}, QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(WaitUntil([&] { return server_->out().find("listening on") != std::string::npos; }))
        << server_->out();
    // As a user runs it, the server (port 80) staying root's.
    const QString shell = ProgramOr("PLEXO_E2E_SHELL", bundle_.executable().string());
    shell_.emplace(
        account_.Program(shell), account_.Arguments(shell),
        account_.Environment({{"DISPLAY", display_.name()},
                              {"PLEXORADIAN_SERVER_HOST", "localhost"},
                              {"PLEXORADIAN_CA_FILE", account_.Readable(fs::path(kStateDir) / "ca.pem")}}));
  }

  // Starts both, signs in as the demo user and waits for the heatmap.
  void StartSignedIn(const SampleMatrix& sample) {
    StartBoth();
    SignIn("analyst", "heatmap");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForScreen(
        [&](const QImage& s) { return ShowsScale(s, sample, kViridisLow, kViridisHigh); }, "heatmap"))
        << ShowsScale(screen_, sample, kViridisLow, kViridisHigh).message() << Transcript();
  }

  // Waits for the screen to satisfy done; keeps the last screen for a failure.
  // A shell that ended draws nothing more: no use waiting for it then.
  bool WaitForScreen(const std::function<bool(const QImage&)>& done, const std::string& name) {
    bool reached = false;
    WaitUntil([&] {
      screen_ = x_->Screenshot();
      reached = done(screen_);
      return reached || (shell_ && !shell_->running());
    });
    Keep(screen_, name);
    return reached;
  }

  // The heatmap's hot block (the top colour) once it has stood still on the
  // screen; none when it never did.
  std::optional<QRect> SteadyBlock(const std::string& name) {
    std::optional<QRect> block;
    Steady<QRect> still;
    const bool shown = WaitForScreen(
        [&](const QImage& s) {
          block = SolidRegion(s, kViridisHigh, kTolerance, 20);
          return block && still.Still(*block);
        },
        name);
    return shown ? block : std::nullopt;
  }

  // Ends the step that calls it (SignIn answers a count, so it can't ASSERT):
  // what follows needs it done, and each wait more would only cost time.
  void Stop(const std::string& what) { FAIL() << what << Transcript(); }

  // The shell's main window, shown or minimised.
  [[nodiscard]] unsigned long MainWindow() const { return x_->WindowOf(shell_->pid(), kMainTitle); }

  // Processes of this test's that still run: not the display and its
  // manager, nor the demo server.
  [[nodiscard]] std::vector<std::string> Leftovers() const {
    std::vector<pid_t> helpers = display_.Helpers();
    if (server_) helpers.push_back(server_->pid());
    return LeftoverProcesses(helpers);
  }

  // After the shell was asked to close: it ends with status 0, no error
  // recorded, and nothing of it (Chromium) left running.
  void ExpectEndsCleanly() {
    ASSERT_TRUE(WaitUntil([&] { return !shell_->running(); })) << "the shell did not end" << Transcript();
    EXPECT_EQ(shell_->status(), 0) << Transcript();
    EXPECT_THAT(account_.ErrorsLogged(bundle_), ::testing::IsEmpty());
    EXPECT_TRUE(WaitUntil([&] { return Leftovers().empty(); })) << ::testing::PrintToString(Leftovers());
  }

  // Fills in the login page's form on the screen and presses its button;
  // answers the number of requests the server had logged before the press.
  // An empty user leaves the user field as it is, which must show a name.
  std::size_t SignIn(const std::string& user, const std::string& password) {
    // The fields' fill, scanned upwards from the button along its left edge.
    struct Field {
      int top, bottom;
      bool operator==(const Field&) const = default;
    };
    const auto fieldsAbove = [&](const QImage& s, const QRect& button) {
      std::vector<Field> found;  // nearest the button first
      const int x = button.left() + 6;
      for (int y = button.top() - 1, run = 0; y >= 0 && found.size() < 2; --y) {
        const bool fill = Near(s.pixel(x, y), kFieldFill, 10);
        if (fill) ++run;
        if ((!fill || y == 0) && run >= 20) found.push_back({y + 1, y + run});
        if (!fill) run = 0;
      }
      return found;
    };
    std::optional<QRect> button;
    std::vector<Field> fields;
    Steady<std::pair<QRect, std::vector<Field>>> form;
    const auto loginShown = [&](const QImage& s) {
      button = BoundingBox(s, kSignInButton, kTolerance, 2000);
      fields = button ? fieldsAbove(s, *button) : std::vector<Field>{};
      return button && fields.size() == 2 && form.Still({*button, fields});
    };
    if (!WaitForScreen(loginShown, "login")) {
      Stop(button ? "no two fields above the button" : "the login page never showed");
      return 0;
    }
    EXPECT_TRUE(OnlyTheShellsWindowsShow(*x_, shell_->pid()));
    const int x = button->left() + 6;
    const auto showsText = [&](const QImage& s, const Field& field) {
      const int middle = (field.top + field.bottom) / 2;
      for (int dx = 8; dx < 60; ++dx) {
        if (qGray(s.pixel(x + dx, middle)) < 100) return true;
      }
      return false;
    };
    // Like a user, one step once the last one shows: the field's focus ring,
    // then the typed text in it.
    const auto fill = [&](const Field& field, const std::string& text, const std::string& name) {
      const int middle = (field.top + field.bottom) / 2;
      x_->Click(x + 40, middle);
      if (!WaitForScreen(
              [&](const QImage& s) {
                for (int y = field.top - 3; y <= field.top + 1; ++y) {
                  if (Near(s.pixel(x + 40, y), kFocusRing, kTolerance)) return true;
                }
                return false;
              },
              name + "-focused")) {
        Stop("the " + name + " field (rows " + std::to_string(field.top) + "-" +
             std::to_string(field.bottom) + ", button at " + std::to_string(button->top()) +
             ") did not take the click");
        return false;
      }
      x_->Type(text);
      if (!WaitForScreen([&](const QImage& s) { return showsText(s, field); }, name + "-typed")) {
        Stop("what was typed into the " + name + " field did not show");
        return false;
      }
      return true;
    };
    if (user.empty()) {
      if (!WaitForScreen([&](const QImage& s) { return showsText(s, fields[1]); }, "user-kept")) {
        Stop("the user field is empty");
        return 0;
      }
    } else if (!fill(fields[1], user, "user")) {
      return 0;
    }
    if (!fill(fields[0], password, "password")) return 0;
    // The press once the pointer is seen over the button (its hover colour).
    const QPoint press = button->center();
    x_->MoveTo(press.x(), press.y());
    if (!WaitForScreen(
            [&](const QImage& s) {
              return Near(s.pixel(button->left() + 4, press.y()), kSignInHover, kTolerance);
            },
            "over-button")) {
      Stop("the button did not show the pointer over it");
      return 0;
    }
    const std::size_t before = RequestLog(server_->out()).size();
    // Held until the page shows the button pressed, then let go: a click.
    x_->Press();
    if (!WaitForScreen(
            [&](const QImage& s) {
              return Near(s.pixel(button->left() + 4, press.y()), kSignInPressed, kTolerance);
            },
            "button-pressed")) {
      x_->Release();
      Stop("the button did not show the press");
      return 0;
    }
    x_->Release();
    x_->MoveTo(2, 2);  // off the heatmap to come: no hover outline on its cells
    return before;
  }

  [[nodiscard]] std::string Transcript() const {
    std::string text = "\n--- shell:\n" + (shell_ ? shell_->out() : "") + "\n--- server:\n" +
                       (server_ ? server_->out() : "");
    if (display_.manager() != "none") {
      text += "\n--- window manager " + display_.manager() + ":\n" + display_.ManagerLog();
    }
    return text;
  }

  PrivateDisplay display_;
  Bundle bundle_;
  ShellAccount account_{bundle_};
  std::optional<Child> server_;
  std::optional<Child> shell_;
  std::optional<XSession> x_{std::in_place, display_.name(), display_.screenName()};
  QImage screen_;
};

TEST_F(DemoSession, SigningInShowsTheHeatmapOverAuthenticatedRequestsAndClosingEndsCleanly) {
  const SampleMatrix sample = LoadSample();
  StartBoth();

  const std::size_t beforeSignIn = SignIn("analyst", "heatmap");
  ASSERT_FALSE(HasFatalFailure());

  ASSERT_TRUE(WaitForScreen([&](const QImage& s) { return ShowsScale(s, sample, kViridisLow, kViridisHigh); },
                            "heatmap"))
      << ShowsScale(screen_, sample, kViridisLow, kViridisHigh).message() << Transcript();

  // Before: challenged. From the reload on: the marker and a valid
  // Authorization on every request, the page, its scripts and the matrix.
  // (The login page's own late requests, such as its icon, may still come
  // in between the press and the reload.)
  const std::vector<LogLine> log = RequestLog(server_->out());
  const std::size_t reload = StartPageFrom(log, beforeSignIn);
  ASSERT_LT(reload, log.size()) << Transcript();
  for (std::size_t i = 0; i < reload; ++i) {
    EXPECT_EQ(log[i].status, 401) << log[i].target;
    EXPECT_EQ(log[i].authorization, "none") << log[i].target;
  }
  EXPECT_EQ(log[reload].status, 200);
  std::vector<std::string> served;
  for (std::size_t i = reload; i < log.size(); ++i) {
    EXPECT_TRUE(log[i].marker) << log[i].target;
    EXPECT_EQ(log[i].authorization, "valid") << log[i].target;
    if (log[i].status == 200) served.push_back(log[i].target);
  }
  EXPECT_THAT(served, ::testing::IsSupersetOf(
                          {"/newSplashNav.html", "/app.js", "/heatmap.js", "/data/furnace-line.json"}));

  // The next colour scale, chosen in the <select> with the pointer and keys.
  const std::optional<QRect> scale = BoundingBox(screen_, kScaleControl, kTolerance, 2000);
  ASSERT_TRUE(scale.has_value()) << "no colour-scale control";
  x_->Click(scale->center().x(), scale->center().y());
  // Keys only once the control has the focus (its ring above it), or they
  // go nowhere.
  const auto focused = [&](const QImage& s) {
    for (int y = scale->top() - 6; y < scale->top(); ++y) {
      if (qGray(s.pixel(scale->center().x(), y)) < 80) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitForScreen(focused, "scale-focused")) << Transcript();
  x_->Key("Down");
  x_->Key("Return");
  ASSERT_TRUE(
      WaitForScreen([&](const QImage& s) { return ShowsScale(s, sample, kMagmaLow, kMagmaHigh); }, "magma"))
      << ShowsScale(screen_, sample, kMagmaLow, kMagmaHigh).message() << Transcript();

  ASSERT_TRUE(x_->RequestClose(shell_->pid())) << "no window of the shell takes WM_DELETE_WINDOW";
  ExpectEndsCleanly();
  ASSERT_FALSE(HasFatalFailure());

  const std::string& console = shell_->out();
  std::size_t at = 0;
  for (const char* line : {"Plexoradian desktop shell, (c) 2026 Plexoradian\n", "Starting process...\n",
                           "loading app...\n", "loading GUI...\n"}) {
    const std::size_t found = console.find(line, at);
    ASSERT_NE(found, std::string::npos) << "\"" << line << "\" not after the line before it" << Transcript();
    at = found + 1;
  }
}

// A wrong password: the login page again, saying so, once, the user name
// still in its field; then the right password alone still gets in.
TEST_F(DemoSession, AWrongPasswordIsToldOnceAndTheRightOneStillGetsIn) {
  const SampleMatrix sample = LoadSample();
  StartBoth();
  SignIn("analyst", "heatmaps");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitForScreen(
      [&](const QImage& s) {
        return SolidRegion(s, kRefusalBox, 10, 40).has_value() &&
               BoundingBox(s, kSignInButton, kTolerance, 2000);
      },
      "refused"))
      << Transcript();

  const std::size_t beforeSecond = SignIn("", "heatmap");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitForScreen([&](const QImage& s) { return ShowsScale(s, sample, kViridisLow, kViridisHigh); },
                            "heatmap"))
      << Transcript();
  // The refused reload came once: the page waited for the user, no loop.
  const std::vector<LogLine> log = RequestLog(server_->out());
  const std::size_t second = StartPageFrom(log, beforeSecond);
  ASSERT_LT(second, log.size()) << Transcript();
  EXPECT_EQ(log[second].authorization, "valid");
  const auto refusedPage = [](const LogLine& l) {
    return l.target == "/newSplashNav.html" && l.status == 401 && l.authorization == "wrong-digest";
  };
  EXPECT_EQ(std::count_if(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(second), refusedPage), 1)
      << Transcript();
}

// "Log out" asks first, in a box of the page's own over the dimmed page (in
// its middle: the browser's own box, titled "localhost:80 says", hangs from
// the window's top edge). Escape leaves the page as it was, with the
// keyboard's focus back on "Log out"; asked again, Return answers: the page
// hands the shell empty credentials, and the next load is the login page,
// saying the user is signed out.
TEST_F(DemoSession, LoggingOutAsksThenBringsTheLoginPageBack) {
  const SampleMatrix sample = LoadSample();
  StartSignedIn(sample);
  ASSERT_FALSE(HasFatalFailure());
  std::optional<QRect> box;
  const auto asked = [&](const QImage& s) {
    // The page dimmed (its top colour gone) under the question's white box.
    box = SolidRegion(s, kDialog, 4, 100);
    return !SolidRegion(s, kViridisHigh, kTolerance, 20).has_value() && box.has_value();
  };

  // "Log out" is the page's first control: Tab reaches it, Return presses it.
  x_->Key("Tab");
  x_->Key("Return");
  ASSERT_TRUE(WaitForScreen(asked, "asked")) << Transcript();
  EXPECT_GT(box->top(), screen_.height() / 4) << "the question is not the page's own: it hangs from the top";
  EXPECT_NEAR(box->center().y(), screen_.height() / 2.0, screen_.height() / 8.0);
  EXPECT_NEAR(box->center().x(), screen_.width() / 2.0, screen_.width() / 8.0);
  EXPECT_TRUE(BoundingBox(screen_, kSignInButton, kTolerance, 2000) == std::nullopt)
      << "the page went before the question was answered";
  const std::size_t beforeEscape = RequestLog(server_->out()).size();
  x_->Key("Escape");
  ASSERT_TRUE(WaitForScreen([&](const QImage& s) { return ShowsScale(s, sample, kViridisLow, kViridisHigh); },
                            "kept"))
      << "Escape did not take the question away" << Transcript();
  EXPECT_EQ(StartPageFrom(RequestLog(server_->out()), beforeEscape), RequestLog(server_->out()).size())
      << "Escape logged out" << Transcript();

  x_->Key("Return");  // "Log out" again, which has the focus back
  ASSERT_TRUE(WaitForScreen(asked, "asked-again"))
      << "the focus did not come back to Log out" << Transcript();
  const std::size_t beforeAnswer = RequestLog(server_->out()).size();
  x_->Key("Return");  // the question's default answer: Log out
  // The login page (its button, no heatmap), loaded anew since the answer.
  ASSERT_TRUE(WaitForScreen(
      [&](const QImage& s) {
        return BoundingBox(s, kSignInButton, kTolerance, 2000).has_value() &&
               !SolidRegion(s, kViridisHigh, kTolerance, 20).has_value() &&
               StartPageFrom(RequestLog(server_->out()), beforeAnswer) < RequestLog(server_->out()).size();
      },
      "signed-out"))
      << Transcript();
  const std::vector<LogLine> log = RequestLog(server_->out());
  const std::size_t reload = StartPageFrom(log, beforeAnswer);
  ASSERT_LT(reload, log.size()) << Transcript();
  EXPECT_EQ(log[reload].status, 401);
  EXPECT_EQ(log[reload].authorization, "signed-out");
}

// The wheel zooms about the pointer: the cells under it grow and stay under it.
TEST_F(DemoSession, TheWheelZoomsAboutThePointer) {
  const SampleMatrix sample = LoadSample();
  StartSignedIn(sample);
  ASSERT_FALSE(HasFatalFailure());
  // The hot block, once it stands still.
  const std::optional<QRect> block = SteadyBlock("hot-block");
  ASSERT_TRUE(block.has_value()) << "the hot block never stood still";
  const QRect before = *block;
  const QPoint pointer = before.center();
  x_->MoveTo(pointer.x(), pointer.y());
  for (int notch = 0; notch < 4; ++notch) x_->WheelUp();
  // Four notches zoom by about 1.8; once, with the whole suite running,
  // only ×1.4 came of the four sent within a millisecond (where the rest
  // went is not known). The test is about the place of the zoom: any clear
  // growth counts.
  std::optional<QRect> after;
  ASSERT_TRUE(WaitForScreen(
      [&](const QImage& s) {
        after = SolidRegion(s, kViridisHigh, kTolerance, 20);
        return after && after->width() > before.width() * 5 / 4;
      },
      "zoomed"))
      << Transcript();
  EXPECT_TRUE(after->contains(pointer));
  EXPECT_NEAR(static_cast<double>(after->width()) / after->height(),
              static_cast<double>(before.width()) / before.height(), 0.1);
}

// Cells without a reading are drawn in a colour of their own, which the
// legend names: not as the scale's lowest colour, nor as the panel behind.
TEST_F(DemoSession, MissingReadingsShowInTheirOwnColourWithALegendEntry) {
  const SampleMatrix sample = LoadSample();
  StartSignedIn(sample);
  ASSERT_FALSE(HasFatalFailure());
  const std::optional<Placement> p = FindHeatmap(screen_, sample, kViridisHigh);
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(BlockIs(screen_, *p, sample.missing, kMissing));
  // The legend's entry: a swatch of that colour in the sidebar.
  const std::optional<QRect> swatch =
      BoundingBox(screen_.copy(0, 0, kSidebarWidth, screen_.height()), kMissing, kTolerance, 150);
  ASSERT_TRUE(swatch.has_value()) << "no entry of the missing colour in the legend";
  EXPECT_LT(swatch->width(), 40) << "more of the missing colour in the sidebar than an entry";
}

// The colour range: typed ends clip the scale (readings below the minimum in
// its lowest colour, above the maximum in its highest), "Data range" brings
// the readings' own range back, and percentiles clip where the readings'
// percentiles lie. Checked on two bands of sensors whose readings lie wholly
// below and wholly above the chosen ends.
TEST_F(DemoSession, TheColourRangeClipsAtTypedEndsAndAtPercentiles) {
  const SampleMatrix sample = LoadSample();
  // The sample's first 40 sensors run cooler than the 40 from T-121 on.
  const CellBlock cool{0, 0, 40, sample.columns};
  const CellBlock warm{120, 0, 40, sample.columns};
  const double coolTop = sample.RowsSpan(0, 40).second;
  const double warmBottom = sample.RowsSpan(120, 160).first;
  const int minimum = static_cast<int>(std::ceil(coolTop));
  const int maximum = static_cast<int>(std::floor(warmBottom));
  ASSERT_LT(minimum, maximum) << "the sample's bands overlap";
  // Percentiles 50 and 51 fall between the bands too (the test's premise).
  ASSERT_GT(sample.Percentile(50), coolTop);
  ASSERT_LT(sample.Percentile(51), warmBottom);

  StartSignedIn(sample);
  ASSERT_FALSE(HasFatalFailure());
  const std::optional<Placement> p = FindHeatmap(screen_, sample, kViridisHigh);
  ASSERT_TRUE(p.has_value());
  const auto clipped = [&](const QImage& s) {
    return BlockIs(s, *p, cool, kViridisLow) && BlockIs(s, *p, warm, kViridisHigh) &&
           BlockIs(s, *p, sample.missing, kMissing);
  };
  EXPECT_FALSE(BlockIs(screen_, *p, warm, kViridisHigh)) << "clipped before any range was chosen";

  // The minimum is the page's fifth control (Log out, Quit, About this data,
  // the scale); the keyboard's focus selects a field's text, so typing
  // replaces it.
  for (int control = 0; control < 5; ++control) x_->Key("Tab");
  x_->Type(std::to_string(minimum));
  x_->Key("Tab");
  x_->Type(std::to_string(maximum));
  x_->Key("Return");
  ASSERT_TRUE(WaitForScreen(clipped, "typed-range"))
      << BlockIs(screen_, *p, cool, kViridisLow).message() << "; "
      << BlockIs(screen_, *p, warm, kViridisHigh).message() << Transcript();

  x_->Key("Tab");  // "Data range"
  x_->Key("Return");
  ASSERT_TRUE(WaitForScreen(
      [&](const QImage& s) {
        return ShowsScale(s, sample, kViridisLow, kViridisHigh) && !BlockIs(s, *p, warm, kViridisHigh);
      },
      "data-range"))
      << ShowsScale(screen_, sample, kViridisLow, kViridisHigh).message() << Transcript();

  x_->Key("Tab");  // the lower percentile
  x_->Type("50");
  x_->Key("Tab");
  x_->Type("51");
  x_->Key("Return");
  ASSERT_TRUE(WaitForScreen(clipped, "percentiles"))
      << BlockIs(screen_, *p, cool, kViridisLow).message() << "; "
      << BlockIs(screen_, *p, warm, kViridisHigh).message() << Transcript();
}

// A range the page refuses (the minimum above the maximum) leaves the
// picture as it was and the fields showing the range it is drawn with, not
// what was typed: the range's rows of the sidebar look as before the typing,
// and the reason shows below them, in the refusal's red.
TEST_F(DemoSession, ARefusedColourRangeLeavesTheFieldsShowingTheRangeDrawn) {
  const SampleMatrix sample = LoadSample();
  StartSignedIn(sample);
  ASSERT_FALSE(HasFatalFailure());
  // The legend's entry for missing readings, the last row above the range.
  const std::optional<QRect> swatch =
      BoundingBox(screen_.copy(0, 0, kSidebarWidth, screen_.height()), kMissing, kTolerance, 150);
  ASSERT_TRUE(swatch.has_value()) << "no entry of the missing colour in the legend";
  const QImage before = screen_;

  // The minimum, the page's fifth control (see above): the hottest reading
  // and more, a maximum below the coldest.
  for (int control = 0; control < 5; ++control) x_->Key("Tab");
  x_->Type(std::to_string(static_cast<int>(sample.sorted.back()) + 10));
  x_->Key("Tab");
  x_->Type(std::to_string(static_cast<int>(sample.sorted.front()) - 10));
  x_->Key("Return");
  std::optional<QRect> note;
  ASSERT_TRUE(WaitForScreen(
      [&](const QImage& s) {
        note = BoundingBox(s.copy(0, 0, kSidebarWidth, s.height()), kRefusalNote, kTolerance, 60);
        return note.has_value();
      },
      "refused"))
      << "no reason given in red" << Transcript();
  // The focus out of the fields, the pointer off the controls: as before.
  x_->Click(kSidebarWidth / 2, screen_.height() - 6);
  x_->MoveTo(2, 2);
  // From the legend to the row above the note, where the fields are; clear
  // of the sidebar's right edge, where a scroll bar comes once the note
  // makes the sidebar taller than the window (the legend's ticks, spread
  // over its width, move then).
  const QRect rows(0, swatch->bottom() + 1, kSidebarWidth - 48, note->top() - 4 - swatch->bottom());
  int differing = 0;
  Steady<int> settled;
  ASSERT_TRUE(WaitForScreen(
      [&](const QImage& s) {
        differing = 0;
        for (int y = rows.top(); y <= rows.bottom(); ++y) {
          for (int x = rows.left(); x <= rows.right(); ++x) {
            differing += std::abs(qGray(s.pixel(x, y)) - qGray(before.pixel(x, y))) > 96 ? 1 : 0;
          }
        }
        return settled.Still(differing) && differing < 10;
      },
      "fields-after-refusal"))
      << differing << " pixels of the range's rows differ from before the typing" << Transcript();
  EXPECT_TRUE(ShowsScale(screen_, sample, kViridisLow, kViridisHigh)) << "the picture changed";
}

// A download leaves the shell's Downloads window open; closing the main
// window must still end the shell (the Downloads window goes with it).
TEST_F(DemoSession, ClosingTheWindowAfterADownloadEndsTheShell) {
  const SampleMatrix sample = LoadSample();
  StartSignedIn(sample);
  ASSERT_FALSE(HasFatalFailure());

  // "CSV" is the page's fifteenth control (Log out, Quit, About this data,
  // the scale, the range's minimum, maximum, "Data range", the two
  // percentiles, "Clip", +, -, Fit, Box).
  for (int control = 0; control < 15; ++control) x_->Key("Tab");
  x_->Key("Return");
  ASSERT_TRUE(WaitUntil([&] { return x_->Shows(shell_->pid(), "Plexoradian: Downloads"); }))
      << "no Downloads window after the export" << Transcript();

  ASSERT_TRUE(x_->RequestClose(shell_->pid(), kMainTitle)) << "no main window takes WM_DELETE_WINDOW";
  ExpectEndsCleanly();
}

// Another program's window takes the keyboard, the user comes back to the
// shell, and the keys reach the page again (and none typed meanwhile did).
TEST_F(DemoSession, KeysReachThePageAgainAfterAnotherWindowHadTheFocus) {
  const SampleMatrix sample = LoadSample();
  StartSignedIn(sample);
  ASSERT_FALSE(HasFatalFailure());
  const QRect hotBefore = *SolidRegion(screen_, kViridisHigh, kTolerance, 20);
  const unsigned long main = MainWindow();
  ASSERT_NE(main, 0U) << "no main window";

  // Over the sidebar's foot, clear of the heatmap.
  const unsigned long other = x_->OpenWindow(QRect(20, 560, 240, 160), "Another program");
  std::optional<WindowFacts> shown;
  // Where it stays: weston maps a new window at a place of its own choosing
  // first and moves it to the asked one after.
  Steady<QRect> placed;
  ASSERT_TRUE(WaitUntil([&] {
    return (shown = x_->Facts(other)) && shown->viewable && placed.Still(shown->geometry);
  })) << "the other program's window never showed";
  // Given the focus as a user does: a click on it (and a taskbar's request).
  x_->Click(shown->geometry.center().x(), shown->geometry.center().y());
  x_->Activate(other);
  ASSERT_TRUE(WaitUntil([&] { return x_->Focus() == other; }))
      << "the other window never got the focus" << Transcript();
  x_->Key("KP_Add");
  x_->Type("abc");
  ASSERT_TRUE(WaitUntil([&] { return x_->TypedInto(other) == "+abc"; }))
      << "typed into the other window: \"" << x_->TypedInto(other) << "\"";
  Keep(x_->Screenshot(), "other-focused");

  // Back to the shell: a click into its window (the top bar, where a click
  // does nothing; below weston's panel, which is above the shell's window
  // once that is no longer the active one), and the taskbar's request for
  // its main window.
  x_->Click(700, 44);
  x_->Activate(main);
  ASSERT_TRUE(WaitUntil([&] {
    const std::optional<WindowFacts> focus = x_->Facts(x_->Focus());
    return focus && focus->topLevelAncestor == main;
  })) << "the focus stayed outside the shell's window";
  x_->MoveTo(2, 2);
  ASSERT_TRUE(
      WaitForScreen([&](const QImage& s) { return SolidRegion(s, kViridisHigh, kTolerance, 20).has_value(); },
                    "back-in-the-shell"))
      << "the heatmap is gone";
  EXPECT_EQ(SolidRegion(screen_, kViridisHigh, kTolerance, 20)->size(), hotBefore.size())
      << "a key typed into the other window zoomed the page";

  // "+" zooms about the middle by one step: the hottest block grows by half.
  x_->Key("KP_Add");
  std::optional<QRect> hot;
  ASSERT_TRUE(WaitForScreen(
      [&](const QImage& s) {
        hot = SolidRegion(s, kViridisHigh, kTolerance, 20);
        return hot && hot->width() > hotBefore.width() * 5 / 4;
      },
      "zoomed"))
      << "the key did not reach the page" << Transcript();
  EXPECT_LT(hot->width(), hotBefore.width() * 7 / 4) << "more than one step of zoom";
}

// "Log out" minimises the window (the page asks the shell to); the user
// brings it back from the taskbar and finds the login page, which signs in
// (under weston, which minimises no X window, finds it in the window as it
// stayed).
TEST_F(DemoSession, LoggingOutMinimisesTheWindowAndRestoredItSignsInAgain) {
  const SampleMatrix sample = LoadSample();
  StartSignedIn(sample);
  ASSERT_FALSE(HasFatalFailure());
  const unsigned long main = MainWindow();
  ASSERT_NE(main, 0U) << "no main window";
  x_->WatchRoot();

  x_->Key("Tab");  // "Log out", the page's first control
  x_->Key("Return");
  ASSERT_TRUE(WaitForScreen(
      [&](const QImage& s) {
        return !SolidRegion(s, kViridisHigh, kTolerance, 20).has_value() &&
               SolidRegion(s, kDialog, 4, 100).has_value();
      },
      "asked"))
      << "no question before logging out" << Transcript();
  const std::size_t beforeAnswer = RequestLog(server_->out()).size();
  x_->Key("Return");
  ASSERT_TRUE(WaitUntil([&] { return x_->AskedToMinimise(main); }))
      << "the shell never asked for its window to be minimised" << Transcript();
  // Weston 10's X window manager has no minimised state for X windows: it
  // names no _NET_WM_STATE_HIDDEN, its frames have no minimise button, and
  // it leaves WM_CHANGE_STATE unanswered, from the shell as from a plain X
  // client (WM_STATE stays NormalState, the window mapped and on the
  // screen). The user there stays before the window, in which the login
  // page has to show at once: nothing to restore.
  if (WindowManagerOfTheRun() == "weston") {
    // A while for the manager to do what it does with the request.
    WaitUntil([] { return false; }, std::chrono::seconds(1));
    const std::optional<WindowFacts> facts = x_->Facts(main);
    ASSERT_TRUE(facts && facts->viewable && facts->wmState == 1)
        << "weston minimised the window after all: this test is to restore it then";
  } else {
    if (x_->ManagerRuns()) {
      ASSERT_TRUE(WaitUntil([&] {
        const std::optional<WindowFacts> facts = x_->Facts(main);
        return facts && facts->wmState == 3 && !facts->viewable;
      })) << "the manager did not minimise the window";
      Keep(x_->Screenshot(), "minimised");
    }
    x_->Activate(main);
  }

  ASSERT_TRUE(WaitUntil([&] {
    const std::optional<WindowFacts> facts = x_->Facts(main);
    return facts && facts->viewable && facts->wmState != 3;
  })) << "the window did not come back";
  // The login page drawn in it, loaded while it was away.
  ASSERT_TRUE(WaitForScreen(
      [&](const QImage& s) {
        const std::vector<LogLine> log = RequestLog(server_->out());
        return BoundingBox(s, kSignInButton, kTolerance, 2000).has_value() &&
               !SolidRegion(s, kViridisHigh, kTolerance, 20).has_value() &&
               StartPageFrom(log, beforeAnswer) < log.size();
      },
      "restored"))
      << "no login page in the restored window" << Transcript();
  // The keyboard is the page's again at once: the name typed before any
  // click lands in the login page's field, which has the page's focus.
  x_->Type("analyst");
  SignIn("", "heatmap");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitForScreen([&](const QImage& s) { return ShowsScale(s, sample, kViridisLow, kViridisHigh); },
                            "heatmap-again"))
      << ShowsScale(screen_, sample, kViridisLow, kViridisHigh).message() << Transcript();
}

// "About this data" opens the help page in a window of the shell's where the
// page asked for it, named by the page's title; the manager's close button
// closes it, and the main page goes on.
TEST_F(DemoSession, AboutThisDataOpensWhereAskedUnderItsTitleAndClosesFromTheManager) {
  const SampleMatrix sample = LoadSample();
  StartSignedIn(sample);
  ASSERT_FALSE(HasFatalFailure());
  const std::optional<QRect> about = BoundingBox(screen_, kAboutButton, kTolerance, 400);
  ASSERT_TRUE(about.has_value()) << "no \"About this data\" button";
  x_->Click(about->center().x(), about->center().y());
  x_->MoveTo(2, 2);

  // The help page's bands mark its window's inside: top left and size.
  std::optional<QRect> help;
  Steady<QRect> standing;
  ASSERT_TRUE(WaitForScreen(
      [&](const QImage& s) {
        // Rows and columns of the bands only (their columns hold 48 pixels
        // of them): a manager's shadow darkens the orange button beside the
        // window (32 pixels high) to near their colour.
        help = SolidRegion(s, kHelpBand, 10, 40);
        return help && help->height() > 100 && standing.Still(*help);
      },
      "help"))
      << "the help page never showed" << Transcript();
  const std::vector<LogLine> log = RequestLog(server_->out());
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const LogLine& l) {
    return l.target == "/help.html" && l.status == 200 && l.authorization == "valid";
  })) << Transcript();
  // Give or take the manager's frame around it.
  EXPECT_GE(help->left(), kHelpPlace.left() - 2);
  EXPECT_LE(help->left(), kHelpPlace.left() + 24);
  EXPECT_GE(help->top(), kHelpPlace.top() - 2);
  EXPECT_LE(help->top(), kHelpPlace.top() + 60);
  EXPECT_NEAR(help->width(), kHelpPlace.width(), 4);
  EXPECT_NEAR(help->height(), kHelpPlace.height(), 4);
  EXPECT_TRUE(WaitUntil([&] { return x_->Shows(shell_->pid(), kHelpTitle); }))
      << "no window of the shell's titled \"" << kHelpTitle
      << "\"; the windows of programs:" << DescribeClients(x_->Tree());
  EXPECT_TRUE(OnlyTheShellsWindowsShow(*x_, shell_->pid()));
  // Beside it the page shows as it is: not dimmed under Chromium's note
  // that a page was held at its start, which Chromium took away once the
  // help page ran.
  EXPECT_TRUE(
      WaitForScreen([&](const QImage& s) { return SolidRegion(s, kViridisHigh, kTolerance, 20).has_value(); },
                    "page-beside-help"))
      << "the page beside the help window stayed dimmed";

  // Closed by its title when it has it, else as the shell's window the page
  // lies in: the close itself is tested either way.
  unsigned long window = x_->WindowOf(shell_->pid(), kHelpTitle);
  if (window == 0) {
    for (const WindowFacts& w : x_->Tree()) {
      if (w.topLevel && w.pid == shell_->pid() && w.viewable && w.title != kMainTitle &&
          w.geometry.contains(help->center())) {
        window = w.id;
      }
    }
  }
  ASSERT_NE(window, 0U) << "no window of the shell's holds the help page";
  ASSERT_TRUE(x_->RequestWindowClose(window));
  ASSERT_TRUE(WaitForScreen([&](const QImage& s) { return !BoundingBox(s, kHelpBand, 10, 2000).has_value(); },
                            "help-closed"))
      << "the help page stayed on the screen";
  EXPECT_TRUE(WaitUntil([&] { return !x_->Facts(window) || !x_->Facts(window)->viewable; }))
      << "the help window stayed";

  // The main page still takes the pointer: the wheel zooms.
  // The page as it was before, once nothing of the closed window shows
  // (a manager may fade it out) and the page is undimmed.
  const std::optional<QRect> block = SteadyBlock("page-after-help");
  ASSERT_TRUE(block.has_value()) << "the page did not show as before the help window";
  const QRect before = *block;
  x_->MoveTo(before.center().x(), before.center().y());
  // A hand comes to rest before it turns the wheel. Not for the focus
  // (mutter gives the main window none back, and the shell hands the wheel
  // to the page all the same): under weston a wheel turned at once after
  // the popup closed did not reach the page.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int notch = 0; notch < 4; ++notch) x_->WheelUp();
  ASSERT_TRUE(WaitForScreen(
      [&](const QImage& s) {
        const std::optional<QRect> after = SolidRegion(s, kViridisHigh, kTolerance, 20);
        return after && after->width() > before.width() * 3 / 2;
      },
      "zoomed-after-help"))
      << "the page did not zoom; " << x_->DescribePointer()
      << "; the windows of programs:" << DescribeClients(x_->Tree()) << Transcript();
}

// Chromium's own network stack reaches nothing: through a whole session
// (sign-in, a download, a popup, a PDF in Chromium's viewer, then idle,
// when Chromium would check the time and for updates) every connection in the namespace is the shell's,
// and nothing but the shell looks up a name.
TEST_F(DemoSession, EveryConnectionOfAWholeSessionIsTheShells) {
  Catcher catcher;
  const SampleMatrix sample = LoadSample();
  StartSignedIn(sample);
  ASSERT_FALSE(HasFatalFailure());

  for (int control = 0; control < 15; ++control) x_->Key("Tab");  // "CSV", as above
  x_->Key("Return");
  ASSERT_TRUE(WaitUntil([&] { return x_->Shows(shell_->pid(), "Plexoradian: Downloads"); }))
      << "no Downloads window after the export" << Transcript();

  screen_ = x_->Screenshot();
  const std::optional<QRect> about = BoundingBox(screen_, kAboutButton, kTolerance, 400);
  ASSERT_TRUE(about.has_value()) << "no \"About this data\" button";
  x_->Click(about->center().x(), about->center().y());
  x_->MoveTo(2, 2);
  std::optional<QRect> sheetLink;
  ASSERT_TRUE(WaitForScreen(
      [&](const QImage& s) { return (sheetLink = BoundingBox(s, kSheetLink, 10, 200)).has_value(); }, "help"))
      << "the help page with its link to the data sheet never showed" << Transcript();
  // The data sheet in Chromium's PDF viewer, in the help window.
  x_->Click(sheetLink->center().x(), sheetLink->center().y());
  x_->MoveTo(2, 2);
  ASSERT_TRUE(WaitForScreen([&](const QImage& s) { return BoundingBox(s, kSheetBand, 10, 4000).has_value(); },
                            "sensor-layout-pdf"))
      << "the data sheet never showed" << Transcript();
  const std::vector<LogLine> log = RequestLog(server_->out());
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const LogLine& l) {
    return l.target == "/sensor-layout.pdf" && l.status == 200 && l.authorization == "valid";
  })) << Transcript();

  // Idle: Chromium checked the time within a second of its start and again
  // every minute. PLEXO_E2E_IDLE_SECONDS makes it longer for a look by hand.
  const char* idle = std::getenv("PLEXO_E2E_IDLE_SECONDS");
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(idle != nullptr ? std::atoi(idle) : 20);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  }
  ASSERT_TRUE(shell_->running()) << Transcript();
  catcher.Poll();

  const std::string summary = catcher.Summary(shell_->pid());
  std::cout << "connections and name lookups per process:\n" << summary;
  RecordProperty("contacts", summary);
  bool shellsOwn = false;
  for (const Contact& contact : catcher.contacts()) {
    EXPECT_EQ(contact.owners, std::set<pid_t>{shell_->pid()})
        << contact.what << " from " << contact.ownerDescription;
    shellsOwn = shellsOwn || contact.owners == std::set<pid_t>{shell_->pid()};
  }
  // The catcher does see connections: the shell's own, to the server.
  EXPECT_TRUE(shellsOwn) << summary;
}

class WithoutSubprocess : public DemoSession {
 protected:
  WithoutSubprocess() : DemoSession(false) {}
};

TEST_F(WithoutSubprocess, TheShellEndsWithStatusOneAndOneRecordNamingTheFailure) {
  StartBoth();
  ASSERT_TRUE(WaitUntil([&] { return !shell_->running(); })) << Transcript();
  EXPECT_EQ(shell_->status(), 1) << Transcript();
  const std::vector<std::string> records = LogRecords(bundle_.ErrorLog());
  ASSERT_EQ(records.size(), 1U) << bundle_.ErrorLog();
  const std::string missing = (bundle_.dir() / "subprocess.exe").string();
  EXPECT_THAT(records[0], HasSubstr(missing));
  // The error's own line, the record's last, is on the console too.
  std::string error = records[0].substr(0, records[0].find_last_not_of('\n') + 1);
  error = error.substr(error.rfind('\n') + 1);
  EXPECT_THAT(error, HasSubstr(missing));
  EXPECT_THAT(shell_->out(), HasSubstr(error));
}

}  // namespace
}  // namespace plexo::testing
