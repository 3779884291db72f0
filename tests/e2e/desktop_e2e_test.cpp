// What a desktop user expects of the shell's windows on a private X display,
// under the window manager PLEXO_TEST_WM names (none, openbox, xfwm4, mutter,
// kwin, weston; see tests/e2e/CMakeLists.txt for which test runs under which): the
// page's Quit ends the shell, starting it again brings the running one
// forward, and downloads neither take the keyboard from the page nor hide
// behind the full-screen window, and their window shows each one.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child.h"
#include "isolation.h"
#include "normal_user.h"
#include "picture.h"
#include "x_session.h"

// Last: Xlib's macros (Bool, Status, None) clash with Qt's and gtest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace plexo::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr auto kPatience = std::chrono::seconds(90);
const char* const kStateDir = "/tmp/demo-state";
const char* const kRuntimeDir = "/tmp/plexo-test-runtime";
const std::string kMainTitle = "Plexoradian: Data Visualizations for Matrix Data";
const std::string kDownloadsTitle = "Plexoradian: Downloads";
constexpr Rgb kSignInButton{0x25, 0x63, 0xeb}, kViridisHigh{0xfd, 0xe7, 0x25};
constexpr int kTolerance = 24;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// The window manager's view of the display, as a pager or a test reads it.
class Desk {
 public:
  explicit Desk(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("can't open " + name);
  }
  ~Desk() { XCloseDisplay(display_); }
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  [[nodiscard]] std::vector<Window> Windows(Window of, const char* property, Atom type) const {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<Window> windows;
    if (XGetWindowProperty(display_, of, Intern(property), 0, 4096, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      windows.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return windows;
  }
  [[nodiscard]] Window Root() const { return DefaultRootWindow(display_); }
  // Whether the manager names the hint among those it keeps (_NET_SUPPORTED).
  [[nodiscard]] bool Supports(const char* hint) const {
    return std::ranges::any_of(Windows(Root(), "_NET_SUPPORTED", XA_ATOM),
                               [&](Window atom) { return atom == Intern(hint); });
  }
  [[nodiscard]] bool ManagerRuns() const {
    return !Windows(Root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
  }
  [[nodiscard]] Window Active() const {
    const auto active = Windows(Root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active.empty() ? 0 : active[0];
  }
  // The managed window of the process titled so, or 0.
  [[nodiscard]] Window Client(pid_t pid, const std::string& title) const {
    for (const Window w : Windows(Root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
      const auto pids = Windows(w, "_NET_WM_PID", XA_CARDINAL);
      char* name = nullptr;
      const bool named = XFetchName(display_, w, &name) != 0 && name != nullptr;
      const bool match = named && title == name && !pids.empty() && static_cast<pid_t>(pids[0]) == pid;
      if (name != nullptr) XFree(name);
      if (match) return w;
    }
    return 0;
  }
  // ICCCM: 1 normal, 3 iconic (minimised); -1 none.
  [[nodiscard]] long WmState(Window w) const {
    const Atom state = Intern("WM_STATE");
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display_, w, state, 0, 2, False, state, &actual, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && count >= 1) {
      value = static_cast<long>(*reinterpret_cast<const unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return value;
  }
  [[nodiscard]] bool Viewable(Window w) const {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, w, &attributes) != 0 && attributes.map_state == IsViewable;
  }
  [[nodiscard]] bool Hidden(Window w) const {
    const Atom hidden = Intern("_NET_WM_STATE_HIDDEN");
    return std::ranges::any_of(Windows(w, "_NET_WM_STATE", XA_ATOM),
                               [&](Window atom) { return atom == hidden; });
  }
  // Minimised the way a manager's button asks a client (ICCCM WM_CHANGE_STATE).
  void Minimise(Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = Intern("WM_CHANGE_STATE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = IconicState;
    XSendEvent(display_, Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
  }
  [[nodiscard]] Window Focus() const {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }
  // Whether `inner` is `outer` or lies inside it.
  [[nodiscard]] bool Within(Window inner, Window outer) const {
    for (Window w = inner; w != 0;) {
      if (w == outer) return true;
      Window root = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display_, w, &root, &parent, &children, &count) == 0) return false;
      if (children != nullptr) XFree(children);
      if (w == root) return false;
      w = parent;
    }
    return false;
  }
  [[nodiscard]] Window TransientFor(Window w) const {
    Window owner = 0;
    return XGetTransientForHint(display_, w, &owner) != 0 ? owner : 0;
  }
  // Where the window's inside is on the screen.
  [[nodiscard]] QRect Geometry(Window w) const {
    XWindowAttributes attributes{};
    int x = 0;
    int y = 0;
    Window child = 0;
    if (XGetWindowAttributes(display_, w, &attributes) == 0 ||
        XTranslateCoordinates(display_, w, Root(), 0, 0, &x, &y, &child) == 0) {
      return {};
    }
    return {x, y, attributes.width, attributes.height};
  }
  // Bottom to top, as the manager stacks its clients.
  [[nodiscard]] std::vector<Window> Stacking() const {
    return Windows(Root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  }

 private:
  [[nodiscard]] Atom Intern(const char* name) const { return XInternAtom(display_, name, False); }
  Display* display_;
};

// The display comes with the manager of the run already up (PrivateDisplay).
class OnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    account_.Own(kRuntimeDir);
    ASSERT_EQ(desk_.ManagerRuns(), withManager_) << display_.manager();
  }

  // Where the screens of this run are kept, named after its manager.
  [[nodiscard]] QString Shot(const std::string& step) const {
    fs::create_directories(PLEXO_E2E_SHOTS);
    return QString::fromStdString(std::string(PLEXO_E2E_SHOTS) + "/" + display_.manager() + "-" + step +
                                  ".png");
  }

  [[nodiscard]] Environment ShellSettings() const {
    return {{"DISPLAY", display_.name()},
            {"XDG_RUNTIME_DIR", kRuntimeDir},
            {"PLEXORADIAN_SERVER_HOST", "localhost"},
            {"PLEXORADIAN_CA_FILE", caFile_}};
  }

  void StartShell(bool withServer) {
    if (withServer) {
      server_.emplace(PLEXO_DEMO_SERVER, QStringList{"--state-dir", kStateDir},
                      QProcessEnvironment::systemEnvironment());
      ASSERT_TRUE(WaitUntil([&] { return server_->out().find("listening on") != std::string::npos; }))
          << server_->out();
      caFile_ = account_.Readable(fs::path(kStateDir) / "ca.pem");
    }
    // As a user runs it, the server (port 80) staying root's.
    const QString shell = QString::fromStdString(bundle_.executable().string());
    shell_.emplace(account_.Program(shell), account_.Arguments(shell), account_.Environment(ShellSettings()));
    if (!withManager_) return;
    ASSERT_TRUE(WaitUntil([&] { return (main_ = Client(kMainTitle)) != 0; }))
        << "no main window under the manager" << Transcript();
  }

  // Signs in from the keyboard (the form's fields are the page's first
  // controls, Return submits it) and waits for the heatmap.
  void SignIn() {
    ASSERT_TRUE(WaitUntil([&] {
      return BoundingBox(x_.Screenshot(), kSignInButton, kTolerance, 2000).has_value();
    })) << "no login page"
        << Transcript();
    const std::optional<QRect> button = BoundingBox(x_.Screenshot(), kSignInButton, kTolerance, 2000);
    x_.Click(button->right() + 200, button->bottom() + 120);  // the page, off the form
    x_.Key("Tab");
    x_.Type("analyst");
    x_.Key("Tab");
    x_.Type("heatmap");
    x_.Key("Return");
    ASSERT_TRUE(WaitUntil([&] { return HeatmapTop().has_value(); })) << "no heatmap" << Transcript();
  }

  // The shell's window titled so, as the manager manages it: in the
  // manager's list of its clients, or where it keeps none (weston's X window
  // manager) the shell's top-level window of that title.
  [[nodiscard]] Window Client(const std::string& title) const {
    if (desk_.Supports("_NET_CLIENT_LIST")) return desk_.Client(shell_->pid(), title);
    return x_.WindowOf(shell_->pid(), title);
  }

  // Where the window's inside shows on the screen, or none where it is
  // covered. Weston shows XWayland's windows where its shell placed them
  // and does not tell X where a window that belongs to another went (X has
  // such a window 38,59 from the corner, where its frame at the root's
  // origin would put it; the Downloads window shows at 6,27, see
  // docs/architecture.md): there, where the window's own picture is on the
  // screen.
  [[nodiscard]] std::optional<QRect> ShownAt(Window w) const {
    if (display_.manager() != "weston") return desk_.Geometry(w);
    const QImage picture = x_.WindowPicture(w);
    const std::optional<QPoint> at = Locate(x_.Screenshot(), picture);
    if (!at) return std::nullopt;
    return QRect(*at, picture.size());
  }

  // A second start beside the running shell: refused as always, with its
  // two lines and status 0.
  void StartASecondCopy() {
    const QString shell = QString::fromStdString(bundle_.executable().string());
    const Finished second =
        RunToEnd(account_.Program(shell), account_.Arguments(shell), account_.Environment(ShellSettings()));
    EXPECT_FALSE(second.crashed) << second.err;
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out,
              "Plexoradian desktop shell, (c) 2026 Plexoradian\n"
              "Can't spawn multiple instances of Plexoradian, sorry, aborting this process...\n");
  }

  [[nodiscard]] std::optional<QRect> HeatmapTop() const {
    return SolidRegion(x_.Screenshot(), kViridisHigh, kTolerance, 20);
  }

  [[nodiscard]] std::string Transcript() const {
    return "\n--- shell:\n" + (shell_ ? shell_->out() : "") + "\n--- server:\n" +
           (server_ ? server_->out() : "") + "\n--- " + display_.manager() + ":\n" + display_.ManagerLog();
  }

  PrivateDisplay display_;
  Desk desk_{display_.name()};
  XSession x_{display_.name(), display_.screenName()};
  Bundle bundle_;
  ShellAccount account_{bundle_};
  // The server's authority where the shell's account reads it.
  std::string caFile_ = std::string(kStateDir) + "/ca.pem";
  std::optional<Child> server_;
  std::optional<Child> shell_;
  Window main_ = 0;
  const bool withManager_ = display_.manager() != "none";
};

// The page's Quit button: the shell ends on its own, in order, leaving
// nothing behind (no grey window, no browser, no profile).
// Bare (as a kiosk runs the shell) and under each manager.
TEST_F(OnTheDesktop, ThePagesQuitEndsTheShellWithStatusZeroLeavingNothing) {
  const std::set<std::string> before = EntriesUnder("/tmp");
  StartShell(/*withServer=*/true);
  ASSERT_FALSE(HasFatalFailure());
  SignIn();
  ASSERT_FALSE(HasFatalFailure());

  x_.Key("Tab");  // Log out
  x_.Key("Tab");  // Quit
  x_.Key("Return");
  ASSERT_TRUE(WaitUntil([&] { return !shell_->running(); })) << "the shell outlived its Quit" << Transcript();
  EXPECT_EQ(shell_->status(), 0) << Transcript();
  EXPECT_THAT(account_.ErrorsLogged(bundle_), ::testing::IsEmpty());
  EXPECT_THAT(ProfileDirectories(), ::testing::IsEmpty());
  // Nothing new in /tmp but what the test gave the shell (its home, settings
  // and state folders, the server's) and what the server and the display
  // made; in those, nothing of Chromium's own folders.
  std::vector<std::string> added;
  for (const std::string& entry : EntriesUnder("/tmp")) {
    const bool given = entry.starts_with("plexo-test-") || entry.starts_with("demo-state") ||
                       entry.starts_with(".X") || entry.starts_with("plexo-wm") ||
                       entry.starts_with(bundle_.dir().filename().string());
    // What was there before is not looked into: a build tree in /tmp (a
    // fresh clone there) is kept in this private /tmp, and other tests write
    // their screens into it meanwhile.
    const bool under = before.contains(entry) || before.contains(entry.substr(0, entry.find('/')));
    if (!given && !under) added.push_back(entry);
  }
  EXPECT_THAT(added, ::testing::IsEmpty()) << "left in /tmp";
  EXPECT_FALSE(fs::exists("/tmp/plexo-test-config/chromium")) << "Chromium wrote into the user's own folder";
  EXPECT_FALSE(fs::exists("/tmp/plexo-test-home/.cache/dconf"));
  std::vector<pid_t> helpers = display_.Helpers();
  helpers.push_back(server_->pid());
  EXPECT_TRUE(WaitUntil([&] { return LeftoverProcesses(helpers).empty(); }, std::chrono::seconds(10)))
      << ::testing::PrintToString(LeftoverProcesses(helpers));
}

// Starting the program again while the first runs minimised: the second
// start says no as before, and the first one's window is back in front.
// Meanwhile a shell of another session of the same user runs on another
// display, sharing the runtime directory (as a user's sessions share
// /run/user/<uid>), started first: the second start must reach this
// session's shell, not that one.
TEST_F(OnTheDesktop, ASecondStartIsRefusedAndBringsTheMinimisedFirstOneForward) {
  const PrivateDisplay otherDisplay("none");
  // The other session's shell is out of sight of this one's guard, as one
  // in another container would be: a copy under a name the guard doesn't
  // count.
  const fs::path other = "/tmp/other-session";
  fs::create_directories(other);
  fs::copy_file(bundle_.executable(), other / "OtherSession", fs::copy_options::overwrite_existing);
  fs::create_symlink(fs::read_symlink(bundle_.dir() / "subprocess.exe"), other / "subprocess.exe");
  Environment otherSettings = ShellSettings();
  otherSettings["DISPLAY"] = otherDisplay.name();
  otherSettings.erase("PLEXORADIAN_CA_FILE");  // no server yet: its page says so
  Child otherShell(QString::fromStdString((other / "OtherSession").string()), {},
                   ShellEnvironment(otherSettings));
  ASSERT_TRUE(WaitUntil([&] { return otherShell.out().find("loading GUI...") != std::string::npos; }))
      << otherShell.out();

  StartShell(/*withServer=*/true);  // its login page is enough
  ASSERT_FALSE(HasFatalFailure());
  // Once the page has loaded, and a little more: the embedding is done with
  // the window by then.
  ASSERT_TRUE(WaitUntil([&] { return server_->out().find("GET /newSplashNav.html") != std::string::npos; }))
      << Transcript();
  WaitUntil([] { return false; }, milliseconds(2000));
  x_.Screenshot().save(Shot("second-start-before"));
  const auto pageShows = [&] {
    return BoundingBox(x_.Screenshot(), kSignInButton, kTolerance, 2000).has_value();
  };
  ASSERT_TRUE(pageShows()) << "no login page before minimising" << Transcript();
  desk_.Minimise(main_);
  // Gone from the screen. Most managers unmap a minimised window; mutter
  // keeps it mapped (viewable, its frame too) and only leaves it out of
  // what it composites, marked _NET_WM_STATE_HIDDEN: the screen tells.
  const auto minimised = [&] { return desk_.WmState(main_) == IconicState && !pageShows(); };
  ASSERT_TRUE(WaitUntil(minimised, std::chrono::seconds(20)))
      << "the window did not minimise: WM_STATE " << desk_.WmState(main_) << ", viewable "
      << desk_.Viewable(main_) << ", hidden " << desk_.Hidden(main_) << Transcript();
  WaitUntil([] { return false; }, milliseconds(1000));
  ASSERT_TRUE(minimised()) << "the window came back by itself";

  StartASecondCopy();

  EXPECT_TRUE(WaitUntil([&] { return desk_.Active() == main_; }, std::chrono::seconds(5)))
      << "active: " << desk_.Active() << ", main window: " << main_;
  EXPECT_EQ(desk_.WmState(main_), NormalState);
  EXPECT_TRUE(desk_.Viewable(main_));
  EXPECT_FALSE(desk_.Hidden(main_));
  EXPECT_TRUE(WaitUntil(pageShows, std::chrono::seconds(5))) << "the page is not on the screen again";
  EXPECT_TRUE(shell_->running());
  EXPECT_TRUE(otherShell.running());
  EXPECT_EQ(shell_->out().find("can't bring this window forward"), std::string::npos) << shell_->out();
}

// Calls look every 15 ms (the badge below is in sight for some 700 ms)
// until done or patience runs out; whether done came true.
bool WatchUntil(const std::function<void()>& look, const std::function<bool()>& done,
                std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    look();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

// This many changed pixels or more are a thing drawn there, not noise.
constexpr int kNoticePixels = 12;

// How many pixels of `after` clearly differ from `before` (same size),
// leaving out those within `skip`.
int ChangedPixels(const QImage& before, const QImage& after, const QRect& skip) {
  int changed = 0;
  for (int y = 0; y < before.height(); ++y) {
    for (int x = 0; x < before.width(); ++x) {
      if (skip.contains(x, y)) continue;
      const QRgb was = before.pixel(x, y);
      // Finely: the badge's pale circle is close to the page's pale panel.
      if (!Near(after.pixel(x, y), {qRed(was), qGreen(was), qBlue(was)}, 8)) ++changed;
    }
  }
  return changed;
}

// Starting the program again while another program's window covers the
// first one's: the second start says no as before, and the first one's
// page is in front again, its window the active one, taking input.
TEST_F(OnTheDesktop, ASecondStartBringsTheFirstOneForwardFromBehindAnotherProgram) {
  StartShell(/*withServer=*/true);  // its login page is enough
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitUntil([&] { return server_->out().find("GET /newSplashNav.html") != std::string::npos; }))
      << Transcript();
  const auto pageShows = [&] {
    return BoundingBox(x_.Screenshot(), kSignInButton, kTolerance, 2000).has_value();
  };
  ASSERT_TRUE(WaitUntil(pageShows)) << "no login page" << Transcript();
  const Window other = x_.OpenWindow(desk_.Geometry(desk_.Root()), "Another program");
  // Given the focus as a user does: a click on it (and a taskbar's request).
  WaitUntil([&] { return desk_.Viewable(other); });
  x_.Click(640, 400);
  x_.Activate(other);
  ASSERT_TRUE(WaitUntil([&] { return desk_.Active() == other && !pageShows(); }, std::chrono::seconds(20)))
      << "the other program's window did not come over the shell's: active " << desk_.Active();
  x_.Screenshot().save(Shot("second-start-covered"));

  StartASecondCopy();

  EXPECT_TRUE(WaitUntil(pageShows, std::chrono::seconds(10))) << "the page is not in front again";
  EXPECT_TRUE(WaitUntil([&] { return desk_.Active() == main_; }, std::chrono::seconds(5)))
      << "active: " << desk_.Active() << ", main window: " << main_;
  x_.Screenshot().save(Shot("second-start-forward"));
  EXPECT_TRUE(shell_->running());
  // And it takes the user's input again.
  SignIn();
}

// The lines of text in a window's picture, top down, as the rows of pixels
// that differ from its background (its top left corner) run together.
std::vector<std::pair<int, int>> TextLines(const QImage& window) {
  std::vector<std::pair<int, int>> lines;
  if (window.isNull()) return lines;
  const QRgb background = window.pixel(0, 0);
  const auto differs = [&](QRgb pixel) { return std::abs(qGray(pixel) - qGray(background)) > 64; };
  for (int y = 0; y < window.height(); ++y) {
    bool ink = false;
    for (int x = 0; x < window.width() && !ink; ++x) ink = differs(window.pixel(x, y));
    if (!ink) continue;
    if (!lines.empty() && lines.back().second == y - 1) {
      lines.back().second = y;
    } else {
      lines.emplace_back(y, y);
    }
  }
  return lines;
}

// Three downloads while the user works in the page: each brings the
// Downloads window up above the full-screen main window, belonging to it;
// the keys the user types next still reach the page (its "=" zooms the
// heatmap, "0" resets it), and the window shows every download whole (it
// grows with its list, no line cut at its edge). Chromium's own notices of
// a download never show.
TEST_F(OnTheDesktop, DownloadsShowTheirWindowAboveAndTheKeyboardStaysWithThePage) {
  const fs::path folder = "/tmp/plexo-test-home/Downloads";  // below ShellEnvironment's home
  fs::remove_all(folder);
  StartShell(/*withServer=*/true);
  ASSERT_FALSE(HasFatalFailure());
  SignIn();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(desk_.Within(desk_.Focus(), main_)) << "the page has no keyboard to begin with";
  const QRect heatmap = *HeatmapTop();

  // "CSV" is the page's fifteenth control (Log out, Quit, About this data,
  // the scale, the range's minimum, maximum, "Data range", the two
  // percentiles, "Clip", +, -, Fit, Box); "PNG" the sixteenth. The focus
  // stays on the button between downloads.
  for (int control = 0; control < 15; ++control) x_.Key("Tab");
  const std::vector<std::string> keys = {"Return", "Return", "Return"};
  Window downloads = 0;
  QRect window;
  std::vector<std::pair<int, int>> lines;
  const QRect screen = desk_.Geometry(desk_.Root());
  // Left of the page's own text and of the focus rings of its controls
  // (from x 15 on), a plain background at every height. (The keys may
  // still be on their way through the page when it is first read.)
  const QRect edge(0, 0, 12, screen.height());
  std::optional<QPoint> westonPlace;
  for (std::size_t n = 1; n <= keys.size(); ++n) {
    SCOPED_TRACE("download " + std::to_string(n));
    // Chromium tells of a new download by itself too: its list of
    // downloads opens as a white box, and a round badge with its download
    // arrow flies up the page's left edge towards a toolbar button the app
    // window does not show, for well under a second. Nothing but the page
    // is to be seen there: the edge is watched from the key on, as often
    // as the screen can be read, until a while after the file is saved.
    const QImage edgeBefore = x_.Screenshot(edge);
    std::optional<QImage> intruder;  // the edge as it was caught, then the screen
    QImage screenAfter;
    const auto watchEdge = [&] {
      if (intruder) return;
      const Window shown = Client(kDownloadsTitle);
      // The Downloads window with its frame, wherever the manager puts it.
      // Weston does not tell X where it showed the window (nor moves it
      // later): there, from the screen's top down past where its picture
      // was found, room left for a row it is growing by (weston shows the
      // new part black until the window has drawn it); the whole edge is
      // left out until the picture has been found.
      QRect at = shown == 0 ? QRect() : desk_.Geometry(shown);
      if (shown != 0 && display_.manager() == "weston") {
        if (!westonPlace) {
          if (const auto found = ShownAt(shown)) westonPlace = found->topLeft();
        }
        at = westonPlace ? QRect(0, 0, screen.width(), westonPlace->y() + at.height() + 80) : screen;
      }
      const QRect ours = at.isNull() ? QRect() : at.adjusted(-40, -40, 40, 40).translated(-edge.topLeft());
      QImage now = x_.Screenshot(edge);
      if (ChangedPixels(edgeBefore, now, ours) < kNoticePixels) return;
      intruder = std::move(now);
      screenAfter = x_.Screenshot();
    };
    x_.Key(keys[n - 1]);
    const auto saved = [&] {
      std::error_code error;
      std::size_t files = 0;
      for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++files;
      return files;
    };
    ASSERT_TRUE(WatchUntil(
        watchEdge, [&] { return saved() == n; }, kPatience))
        << saved() << " files saved" << Transcript();
    WatchUntil(
        watchEdge, [] { return false; }, std::chrono::seconds(3));
    if (intruder) {
      intruder->save(Shot("chromiums-download-notice-" + std::to_string(n) + "-edge"));
      screenAfter.save(Shot("chromiums-download-notice-" + std::to_string(n)));
    }
    EXPECT_FALSE(intruder.has_value()) << "Chromium's own download notice showed at the page's left edge";
    // The window takes the new row: taller, one more line of text or more.
    const QRect windowBefore = window;
    const std::size_t linesBefore = lines.size();
    const bool grew = WaitUntil(
        [&] {
          downloads = Client(kDownloadsTitle);
          if (downloads == 0 || !desk_.Viewable(downloads)) return false;
          const std::optional<QRect> shown = ShownAt(downloads);
          if (!shown) return false;
          window = *shown;
          lines = TextLines(x_.Screenshot().copy(window));
          return window.height() > windowBefore.height() && lines.size() > linesBefore;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(grew) << "the Downloads window did not take the new row: " << windowBefore.height() << " to "
                      << window.height() << " px, " << linesBefore << " to " << lines.size() << " lines"
                      << Transcript();
    // Whatever focus change follows a map; the row's last repaint (a
    // finished row drops its progress bar).
    WaitUntil([] { return false; }, milliseconds(500));
    // (Under weston its picture and the screen's are read one after the
    // other: a repaint in between is no fault.)
    std::optional<QRect> shown;
    ASSERT_TRUE(WaitUntil([&] { return (shown = ShownAt(downloads)).has_value(); }, std::chrono::seconds(5)))
        << "the Downloads window went from the screen";
    window = *shown;
    lines = TextLines(x_.Screenshot().copy(window));
    EXPECT_GT(window.height(), windowBefore.height());
    EXPECT_GT(lines.size(), linesBefore);
    // On the screen whole: its rows are not cut off at the screen's edge.
    EXPECT_TRUE(screen.contains(window))
        << "the Downloads window at " << window.x() << "," << window.y() << " " << window.width() << "x"
        << window.height() << " runs off the screen";

    EXPECT_EQ(desk_.TransientFor(downloads), main_);
    // Above the main window in the manager's stacking order; where the
    // manager keeps none (weston), its picture found on the screen says
    // so, the full-screen main window would cover it.
    if (desk_.Supports("_NET_CLIENT_LIST_STACKING")) {
      const std::vector<Window> stacking = desk_.Stacking();
      const auto at = [&](Window w) {
        return std::find(stacking.begin(), stacking.end(), w) - stacking.begin();
      };
      EXPECT_GT(at(downloads), at(main_)) << "the Downloads window is below the main window";
    }
    EXPECT_TRUE(desk_.Within(desk_.Focus(), main_)) << "the keyboard went to " << desk_.Focus();
    EXPECT_EQ(desk_.Active(), main_);

    // Where a key went instead, with the screen, when the page did not take it.
    const auto reached = [&](const char* key, const char* step, bool taken) {
      if (!taken) x_.Screenshot().save(Shot(std::string(step) + "-key-lost-" + std::to_string(n)));
      EXPECT_TRUE(taken) << "the typed \"" << key << "\" did not reach the page; the keyboard is with "
                         << desk_.Focus() << " (the main window " << main_ << ", Downloads " << downloads
                         << ")";
    };
    x_.Key("equal");
    reached("=", "zoom",
            WaitUntil(
                [&] {
                  const std::optional<QRect> zoomed = HeatmapTop();
                  return zoomed && zoomed->width() > heatmap.width() * 5 / 4;
                },
                std::chrono::seconds(10)));
    x_.Key("0");
    reached("0", "reset",
            WaitUntil(
                [&] {
                  const std::optional<QRect> reset = HeatmapTop();
                  return reset && reset->width() < heatmap.width() * 9 / 8;
                },
                std::chrono::seconds(10)));
  }
  x_.Screenshot().save(Shot("downloads-after-three"));
  // The last line ends above the window's bottom edge: the newest row is
  // whole, and with three rows there is room for all (no scrolling away).
  ASSERT_FALSE(lines.empty());
  EXPECT_LT(lines.back().second, window.height() - 2) << "the last line is cut at the window's edge";
}

}  // namespace
}  // namespace plexo::testing
