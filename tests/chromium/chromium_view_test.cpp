// What the user sees and does, against the real Chromium on a virtual X11
// display: Chromium's own window inside the shell's, driven from outside
// the way a user drives it (pointer and keys through XTest, the desktop's
// clipboard), and what appears on the screen read back from the X server.
// Every request is answered by a scripted client handler.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QWidget>
#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_main.h"
#include "platform/chromium/chromium_engine.h"
#include "platform/chromium/view/downloads.h"
#include "platform/chromium/view/native_view.h"
#include "platform/chromium/view/popup_window.h"
#include "scripted_site.h"
#include "x_probe.h"

namespace plexo::chromium {
namespace {

using namespace std::chrono_literals;
using testing::Screenshot;
using testing::Shell;
using testing::ShownWindow;

const std::string kServer = "https://plexo.test:80";
const std::string kUrl = kServer + "/index.html";

bool Near(QColor actual, QColor expected) {
  return std::abs(actual.red() - expected.red()) <= 40 && std::abs(actual.green() - expected.green()) <= 40 &&
         std::abs(actual.blue() - expected.blue()) <= 40;
}

// Left half red, right half blue, and the controls a user meets, each at a
// known place. What the page sees is recorded in `seen`, readable from the test.
const char* const kPage = R"(<!doctype html><html><head><style>
  html, body { margin: 0; height: 100%; font: 14px sans-serif; }
  #left { position: fixed; left: 0; top: 0; width: 50%; height: 100%; background: #ff0000; }
  #right { position: fixed; right: 0; top: 0; width: 50%; height: 100%; background: #0000ff; }
  .at { position: fixed; left: 20px; background: #ffffff; }
</style></head><body>
  <div id="left"></div><div id="right"></div>
  <select id="pick" class="at" style="top: 20px; width: 120px"><option>one</option><option>two</option><option>three</option></select>
  <button id="ask" class="at" style="top: 60px">ask</button>
  <button id="name" class="at" style="top: 60px; left: 80px">name</button>
  <a id="blank" class="at" style="top: 330px; left: 100px" href="/second.html" target="_blank">new window</a>
  <span id="tip" class="at" style="top: 100px" title="A tip for you">hover me</span>
  <a id="link" class="at" style="top: 140px" href="#nowhere">a link</a>
  <p id="plain" class="at" style="top: 170px; margin: 0; width: 200px">plain text to read</p>
  <input id="field" class="at" style="top: 210px; width: 150px">
  <input id="file" class="at" type="file" style="top: 250px">
  <a id="download" class="at" style="top: 290px" href="/report.csv" download>download</a>
  <a id="broken" class="at" style="top: 365px" href="/missing.csv" download>broken download</a>
  <button id="second" class="at" style="top: 330px">open</button>
  <div id="wide" class="at" style="top: 60px; left: 300px; width: 60px; height: 30px; background: #ffff00"></div>
  <script>
    const seen = [];
    let frames = 0;
    (function tick() { ++frames; requestAnimationFrame(tick); })();
    pick.onchange = () => seen.push('picked:' + pick.value);
    ask.onclick = () => seen.push('confirm:' + confirm('Go on?'));
    document.getElementById('name').onclick = () => seen.push('prompt:' + prompt('Your name?'));
    file.onchange = () => seen.push('file:' + file.files[0].name + ':' + file.files[0].size);
    document.addEventListener('fullscreenchange', () => seen.push('fullscreen:' + (document.fullscreenElement ? document.fullscreenElement.id : 'none')));
    wide.onclick = () => wide.requestFullscreen().catch(e => seen.push('refused:' + e.message));
    document.getElementById('second').onclick = () => { window.second = window.open('/second.html', '_blank', 'width=420,height=300'); };
  </script>
</body></html>)";

const char* const kSecond =
    R"(<!doctype html><html><head><title>Second page</title></head><body style="margin: 0; background: #00ff00">
  <script>addEventListener('message', e => { if (e.data === 'close') window.close(); });</script>
</body></html>)";

// A PDF of one landscape page filled with colour (r g b from 0 to 1).
std::string OnePagePdf(const std::string& colour) {
  const std::string content = colour + " rg 0 0 800 500 re f";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 800 500] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t table = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    const std::string digits = std::to_string(offset);
    pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(table) + "\n%%EOF\n";
  return pdf;
}

class ChromiumViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Uncaught().clear();
    site_->answers[kUrl].body = kPage;
    site_->answers[kServer + "/second.html"].body = kSecond;
    host_.setGeometry(0, 0, 600, 400);
    host_.show();
    host_.activateWindow();
    host::Deployment deployment;
    deployment.serverHost = "plexo.test";
    engine_ = StartEngine(deployment, {{"disable-popup-blocking", ""}}, {.warmServerConnection = false});
    engine::WindowInfo window;
    window.SetAsChild(Handle());
    browser_ = engine_->CreateBrowserSync(window, {}, kUrl);
    browser_->SetClientHandler(site_);
    view_ = host_.findChild<view::NativeView*>();
  }

  void TearDown() override {
    if (engine_) engine_->Shutdown();
    for (const auto& error : Uncaught()) ADD_FAILURE() << "uncaught " << error.type << ": " << error.message;
  }

  std::intptr_t Handle() { return std::intptr_t(host_.winId()); }
  pid_t Chromium() { return engine_->ChromiumPidForTest(); }

  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto last = std::chrono::steady_clock::time_point();
    while (std::chrono::steady_clock::now() < deadline) {
      engine_->MessageLoopWork();
      QCoreApplication::processEvents();
      // Checking may evaluate in the page: not on every step.
      if (std::chrono::steady_clock::now() - last > 50ms) {
        last = std::chrono::steady_clock::now();
        if (done()) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // Asked while the page is replaced (a reload the test started), Chromium
  // answers that the document went: no value yet, as for a page still
  // loading.
  std::string Eval(const std::string& expression) {
    try {
      return engine_->EvaluateForTest(expression);
    } catch (const std::exception& error) {
      if (std::string(error.what()).find("navigated or closed") == std::string::npos) throw;
      return {};
    }
  }

  // Waits until the page evaluates `expression` to `expected`; answers the
  // last value seen.
  std::string WaitFor(const std::string& expression, const std::string& expected,
                      std::chrono::milliseconds timeout = 20s) {
    std::string value;
    PumpUntil(
        [&] {
          value = Eval(expression);
          return value == expected;
        },
        timeout);
    return value;
  }

  // Positions in the tests are the page's own, from the host window's
  // top-left corner; on the screen they lie where the window does, which a
  // window manager chooses (under its title bar, or anywhere it likes).
  [[nodiscard]] QPoint At(int x, int y) const { return origin_ + QPoint(x, y); }
  QColor Seen(int x, int y) { return probe_.Pixel(origin_.x() + x, origin_.y() + y); }
  void PointAt(int x, int y, const std::string& then = "") {
    Shell("xdotool mousemove " + Coordinates(At(x, y)) + (then.empty() ? "" : " " + then));
  }
  void Click(int x, int y) { PointAt(x, y, "click 1"); }
  // A window that closed may stay on the screen a moment longer (a
  // manager's frame waiting to go, its fade): a user clicks once it is gone.
  void WaitUntilUncovered(int x, int y) {
    const std::uint32_t host = probe_.TopLevelOf(std::uint32_t(Handle()));
    EXPECT_TRUE(PumpUntil([&] { return probe_.TopLevelAt(At(x, y)) == host; }))
        << "another window stays over the page at " << x << "," << y;
  }
  static void ClickOnScreen(QPoint at) { Shell("xdotool mousemove " + Coordinates(at) + " click 1"); }
  // A window of the shell's, where the X server has it now.
  QRect OnScreen(QWidget& window) {
    const std::optional<QPoint> origin = probe_.Origin(std::uint32_t(window.winId()));
    return {origin.value_or(window.geometry().topLeft()), window.size()};
  }
  static std::string Coordinates(QPoint at) { return std::to_string(at.x()) + " " + std::to_string(at.y()); }

  // The page is drawn in the host window: both halves show on the screen.
  bool Painted() { return Near(Seen(10, 390), Qt::red) && Near(Seen(590, 390), Qt::blue); }

  // Waits until the page is drawn in the host window and the window has
  // stood still for half a second, as a user waits for a new window to stop
  // sliding or zooming in before reaching for it.
  void ShowPage() {
    ASSERT_FALSE(view_.isNull()) << "no view in the host window";
    auto since = std::chrono::steady_clock::now();
    std::optional<QPoint> settled;
    ASSERT_TRUE(PumpUntil(
        [&] {
          const auto now = std::chrono::steady_clock::now();
          const std::optional<QPoint> origin = probe_.Origin(std::uint32_t(Handle()));
          if (origin) origin_ = *origin;
          if (!origin || view_->page() == 0 || !Painted() || origin != settled) {
            settled = origin;
            since = now;
            return false;
          }
          return now - since >= 500ms;
        },
        30s))
        << "the page never showed (the host window is at " << origin_.x() << "," << origin_.y() << ")";
  }

  // Chromium's top-level windows the user can see (each would be a stray
  // window of its own, outside the shell's).
  std::vector<ShownWindow> StrayWindows() {
    std::vector<ShownWindow> stray;
    for (const ShownWindow& window : probe_.ShownWindowsOf(Chromium())) {
      if (window.topLevel && !window.overrideRedirect) stray.push_back(window);
    }
    return stray;
  }

  // Chromium's own small windows over everything (lists, tooltips).
  std::vector<ShownWindow> Overlays() {
    std::vector<ShownWindow> overlays;
    for (const ShownWindow& window : probe_.ShownWindowsOf(Chromium())) {
      if (window.topLevel && window.overrideRedirect) overlays.push_back(window);
    }
    return overlays;
  }

  // As a hand drags: pressed at `from`, moved in steps by `start` onto `to`,
  // held there, let go. The shell and Chromium answer the drag while it
  // goes on (the display's other program too).
  bool DragWithTheMouse(QPoint from, QPoint start, QPoint to) {
    const auto at = Coordinates;
    QProcess hand;
    hand.start(
        "sh",
        {"-c", QString::fromStdString("xdotool mousemove " + at(from) + " mousedown 1 sleep 0.3 mousemove " +
                                      at(start) + " sleep 0.2 mousemove " + at((from + to) / 2) +
                                      " sleep 0.2 mousemove " + at(to + QPoint(-2, -2)) +
                                      " sleep 0.3 mousemove " + at(to) + " sleep 0.3 mouseup 1")});
    return PumpUntil([&] { return hand.state() == QProcess::NotRunning; });
  }

  static void Keys(const std::string& keys) { Shell("xdotool key " + keys); }

  QWidget host_;
  QPoint origin_;  // of the host window on the screen, once the page showed
  testing::XProbe probe_;
  std::shared_ptr<testing::ScriptedSite> site_ = std::make_shared<testing::ScriptedSite>();
  std::unique_ptr<ChromiumEngine> engine_;
  std::shared_ptr<engine::Browser> browser_;
  QPointer<view::NativeView> view_;
};

TEST_F(ChromiumViewTest, PageShowsInsideTheFrameFollowsItsSizeAndNoChromiumWindowShowsOnItsOwn) {
  ShowPage();
  Screenshot("page");
  EXPECT_THAT(StrayWindows(), ::testing::IsEmpty());
  EXPECT_EQ(Eval("innerWidth + 'x' + innerHeight"), "600x400");
  EXPECT_EQ(Eval("screen.width + 'x' + screen.height"), "1280x800");
  host_.resize(520, 240);
  engine_->WindowUtils().OnSize(Handle(), 0, 0, 0);
  EXPECT_EQ(WaitFor("innerWidth + 'x' + innerHeight", "520x240"), "520x240");
  // The new layout is what is shown: blue starts at the new middle.
  EXPECT_TRUE(PumpUntil([&] { return Near(Seen(250, 230), Qt::red) && Near(Seen(270, 230), Qt::blue); }));
}

TEST_F(ChromiumViewTest, ClicksAndTypingReachThePage) {
  ShowPage();
  Click(80, 222);
  ASSERT_EQ(WaitFor("document.activeElement.id", "field"), "field");
  Shell("xdotool type hello");
  EXPECT_EQ(WaitFor("field.value", "hello"), "hello");

  // Another window of the shell takes the keyboard; back in this one, the
  // keys go to the page again.
  QWidget other;
  other.setGeometry(700, 0, 200, 100);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(PumpUntil([&] { return other.isActiveWindow(); }));
  Shell("xdotool type x");
  host_.activateWindow();
  ASSERT_TRUE(PumpUntil([&] { return host_.isActiveWindow(); }));
  Shell("xdotool type y");
  EXPECT_EQ(WaitFor("field.value", "helloy"), "helloy");
}

// Keys go to the page by the keyboard focus alone, with the pointer off the
// shell's window (with it over the page X11 delivers keys there whatever
// has the focus), also under a window manager that puts the focus back
// where it wants it (weston's). Needs no fixed window place: weston places
// windows itself.
TEST_F(ChromiumViewTest, TypingReachesTheFocusedFieldWithoutThePointerOverThePage) {
  ASSERT_FALSE(view_.isNull()) << "no view in the host window";
  ASSERT_TRUE(PumpUntil([&] { return view_->page() != 0; })) << "the page window was never found";
  ASSERT_EQ(WaitFor("document.readyState", "complete"), "complete");
  // Where the X server has the page: Qt's idea of its window's place is the
  // place it asked for, not the one weston chose.
  QRect frame;
  ASSERT_TRUE(PumpUntil([&] {
    for (const ShownWindow& window : probe_.ShownWindowsOf(Chromium())) {
      if (window.id == view_->page()) frame = window.geometry;
    }
    return !frame.isEmpty();
  })) << "the page window is not shown";
  const QPoint away = frame.contains(QPoint(1279, 799)) ? QPoint(0, 799) : QPoint(1279, 799);
  Shell("xdotool mousemove " + std::to_string(away.x()) + " " + std::to_string(away.y()));
  Eval("field.focus()");
  ASSERT_EQ(WaitFor("document.hasFocus() + ':' + document.activeElement.id", "true:field"), "true:field");
  Shell("xdotool type hello");
  EXPECT_EQ(WaitFor("field.value", "hello"), "hello");
  // Still the page's after a moment: no fight over the focus took it away.
  PumpUntil([] { return false; }, 500ms);
  EXPECT_EQ(Eval("document.hasFocus()"), "true");
  Shell("xdotool type x");
  EXPECT_EQ(WaitFor("field.value", "hellox"), "hellox");
  // A click into the field, wherever the manager put the window, and then
  // the pointer away again: the keys still go there.
  Eval("field.blur()");
  const QPoint field = frame.topLeft() + QPoint(80, 222);
  ClickOnScreen(field);
  ASSERT_EQ(WaitFor("document.activeElement.id", "field"), "field");
  Shell("xdotool mousemove " + std::to_string(away.x()) + " " + std::to_string(away.y()) + " type y");
  EXPECT_EQ(WaitFor("field.value", "helloxy"), "helloxy");
  Screenshot("typed");
}

TEST_F(ChromiumViewTest, SelectListOpensInPlaceAndAClickedOptionBecomesTheValue) {
  ShowPage();
  Click(80, 30);
  std::vector<ShownWindow> lists;
  ASSERT_TRUE(PumpUntil([&] { return !(lists = Overlays()).empty(); })) << "the list never opened";
  Screenshot("open-dropdown");
  const QRect list = lists.front().geometry;
  EXPECT_NEAR(list.left(), At(20, 0).x(), 10) << "the list opens under its field";
  // Three rows: the last is "three".
  ClickOnScreen(QPoint(list.center().x(), list.top() + list.height() * 5 / 6));
  EXPECT_EQ(WaitFor("seen.join()", "picked:three"), "picked:three");
  EXPECT_TRUE(PumpUntil([&] { return Overlays().empty(); })) << "the list stayed open";
}

// On the second of two monitors the page fills its frame there, and lists
// open under their control: Chromium knows where its window is on the
// screen, although it lies inside the shell's.
TEST_F(ChromiumViewTest, OnTheSecondMonitorListsOpenUnderTheirControl) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.size() < 2) GTEST_SKIP() << "one monitor (PLEXO_TEST_MONITORS=2 gives two)";
  const QRect second = screens[1]->geometry();
  host_.move(second.topLeft() + QPoint(100, 50));
  ASSERT_TRUE(PumpUntil([&] { return host_.geometry().topLeft() == second.topLeft() + QPoint(100, 50); }));
  ShowPage();
  ASSERT_GE(origin_.x(), second.left()) << "the frame is not on the second monitor";
  Click(80, 30);
  std::vector<ShownWindow> lists;
  ASSERT_TRUE(PumpUntil([&] { return !(lists = Overlays()).empty(); })) << "the list never opened";
  Screenshot("second-monitor-dropdown");
  EXPECT_NEAR(lists.front().geometry.left(), At(20, 0).x(), 10) << "the list opens under its field";
  EXPECT_NEAR(lists.front().geometry.top(), At(0, 40).y(), 30) << "the list opens under its field";
  Keys("Escape");
}

// A site's request for a permission shows Chromium's prompt over the page,
// and the user's answer, clicked, reaches the page.
TEST_F(ChromiumViewTest, APermissionPromptShowsOverThePageAndTheClickedAnswerReachesIt) {
  ShowPage();
  Click(80, 222);
  Eval(
      "navigator.geolocation.getCurrentPosition(p => seen.push('position'), e => seen.push('refused:' + "
      "e.code))");
  // The prompt's white panel over the red half, its buttons below the question.
  ASSERT_TRUE(PumpUntil([&] { return Near(Seen(200, 140), Qt::white); })) << "no prompt over the page";
  Screenshot("permission-prompt");
  // Read before answered: Chromium takes no click on a prompt in its first
  // moments on the screen (against clicks meant for what was there before).
  PumpUntil([] { return false; }, 1500ms);
  Click(200, 209);  // "Never allow", the last of its three answers
  EXPECT_EQ(WaitFor("seen.join()", "refused:1"), "refused:1");
  EXPECT_TRUE(PumpUntil([&] { return Painted() && Near(Seen(200, 140), Qt::red); })) << "the prompt stayed";
}

TEST_F(ChromiumViewTest, DialogsAreShownAndTheUsersAnswerReachesThePage) {
  ShowPage();
  struct Case {
    int x;             // the button that opens the dialog
    const char* keys;  // what the user types into it
    const char* seen;  // what the page then has
  };
  const Case cases[] = {
      {38, "Return", "confirm:true"},
      {38, "Escape", "confirm:false"},
      {100, "a d a Return", "prompt:ada"},
      {100, "Escape", "prompt:null"},
  };
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seen);
    Click(c.x, 70);
    // The page dims behind Chromium's dialog.
    ASSERT_TRUE(PumpUntil([&] { return !Painted(); })) << "no dialog appeared";
    if (expected.empty()) {
      // For the picture only: once the dialog has faded in, its OK button is solid blue.
      PumpUntil([&] { return Near(Seen(465, 88), QColor(11, 87, 208)); }, 3s);
      Screenshot("dialog");
    }
    Keys(c.keys);
    expected += (expected.empty() ? "" : ",") + std::string(c.seen);
    EXPECT_EQ(WaitFor("seen.join()", expected), expected);
    ASSERT_TRUE(PumpUntil([&] { return Painted(); }));
  }
}

TEST_F(ChromiumViewTest, TooltipAndCursorShapesAreChromiumsOwn) {
  ShowPage();
  PointAt(150, 390);  // plain background
  ASSERT_EQ(WaitFor("document.querySelector('#left:hover') !== null", "true"), "true");
  const std::string arrow = probe_.CursorDigest();
  PointAt(60, 181);
  ASSERT_EQ(WaitFor("document.querySelector('#plain:hover') !== null", "true"), "true");
  std::string text;
  EXPECT_TRUE(PumpUntil([&] { return (text = probe_.CursorDigest()) != arrow; }))
      << "no text cursor over text";
  PointAt(35, 150);
  ASSERT_EQ(WaitFor("document.querySelector('#link:hover') !== null", "true"), "true");
  EXPECT_TRUE(PumpUntil([&] {
    const std::string link = probe_.CursorDigest();
    return link != arrow && link != text;
  })) << "the cursor over a link is not its own";

  PointAt(40, 108);
  ASSERT_EQ(WaitFor("document.querySelector('#tip:hover') !== null", "true"), "true");
  std::vector<ShownWindow> tips;
  ASSERT_TRUE(PumpUntil([&] { return !(tips = Overlays()).empty(); })) << "no tooltip window";
  Screenshot("tooltip");
  EXPECT_NEAR(tips.front().geometry.top(), At(0, 120).y(), 60) << "the tooltip is near the pointer";
}

TEST_F(ChromiumViewTest, TextTravelsBothWaysThroughTheDesktopClipboard) {
  ShowPage();
  // A triple click selects the paragraph.
  PointAt(60, 181, "click --repeat 3 --delay 80 1");
  ASSERT_EQ(WaitFor("getSelection().toString()", "plain text to read"), "plain text to read");
  Keys("ctrl+c");
  std::string copied;
  EXPECT_TRUE(PumpUntil([&] {
    copied = Shell("xclip -o -selection clipboard 2>/dev/null || true");
    return copied == "plain text to read";
  })) << copied;

  Shell("printf 'from the desktop' | xclip -i -selection clipboard >/dev/null 2>&1");
  // xclip takes the clipboard only once the copy of itself it leaves in the
  // background runs (its request waits in the buffer that copy inherits):
  // pasted before, on a busy machine, the page would get its own text back.
  std::string offered;
  ASSERT_TRUE(PumpUntil([&] {
    offered = Shell("xclip -o -selection clipboard 2>/dev/null || true");
    return offered == "from the desktop";
  })) << "the desktop's clipboard holds \""
      << offered << "\"";
  Click(80, 222);
  ASSERT_EQ(WaitFor("document.activeElement.id", "field"), "field");
  Keys("ctrl+v");
  EXPECT_EQ(WaitFor("field.value", "from the desktop"), "from the desktop");
}

TEST_F(ChromiumViewTest, ShortcutsLeavingTheShellDoNothingReloadAndZoomWork) {
  ShowPage();
  Click(80, 222);
  ASSERT_EQ(WaitFor("document.activeElement.id", "field"), "field");
  for (const char* key : {"ctrl+n", "ctrl+t", "ctrl+shift+n", "ctrl+o", "ctrl+s", "ctrl+u", "F12",
                          "ctrl+shift+i", "ctrl+w", "ctrl+h", "ctrl+j", "alt+f"}) {
    Keys(key);
  }
  // Keys arrive in order: once this one is typed, the others were handled.
  Shell("xdotool type z");
  EXPECT_EQ(WaitFor("field.value", "z"), "z");
  EXPECT_THAT(StrayWindows(), ::testing::IsEmpty());
  EXPECT_THAT(probe_.ShownWindowsNamed("Open File"), ::testing::IsEmpty());
  EXPECT_THAT(probe_.ShownWindowsNamed("Save File"), ::testing::IsEmpty());
  // Nor do Chromium's developer tools (F12, Ctrl+Shift+I) stay open out of
  // sight: they would take keys meant for the page (its F5).
  PumpUntil([] { return false; }, 3s);
  EXPECT_EQ(Shell("xdotool search --name '^DevTools' 2>/dev/null || true"), "")
      << "Chromium's developer tools are open";
  if (!Painted()) Screenshot("page-gone-after-shortcuts");
  EXPECT_TRUE(Painted()) << "the page went away";
  // Nor does Chromium's context menu open (its page source, developer tools).
  Eval("addEventListener('contextmenu', () => seen.push('menu'))");
  PointAt(150, 390, "click 3");
  EXPECT_EQ(WaitFor("seen.join()", "menu"), "menu");
  PumpUntil([&] { return !Overlays().empty(); }, 1s);
  EXPECT_THAT(Overlays(), ::testing::IsEmpty()) << "a context menu opened";

  Keys("ctrl+plus");
  EXPECT_EQ(WaitFor("devicePixelRatio > 1", "true"), "true") << "no zoom";
  Keys("ctrl+0");
  EXPECT_EQ(WaitFor("devicePixelRatio === 1", "true"), "true");
  const auto loads = std::count_if(site_->requests.begin(), site_->requests.end(),
                                   [](const auto& r) { return r->GetUrl() == kUrl; });
  Eval("window.marker = 'before reload'");
  Keys("F5");
  // A whole new document, served through the shell.
  EXPECT_EQ(WaitFor("typeof window.marker", "undefined", 60s), "undefined") << "F5 did not reload";
  Keys("ctrl+r");
  EXPECT_TRUE(PumpUntil([&] {
    return std::count_if(site_->requests.begin(), site_->requests.end(),
                         [](const auto& r) { return r->GetUrl() == kUrl; }) == loads + 2;
  })) << "reloads are not served through the shell";
}

// The popups' windows of the shell that are up, with their page inside.
std::vector<view::PopupWindow*> ShownPopups() {
  std::vector<view::PopupWindow*> shown;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* popup = qobject_cast<view::PopupWindow*>(widget);
    if (popup != nullptr && popup->isVisible() && popup->view() != nullptr && popup->view()->page() != 0) {
      shown.push_back(popup);
    }
  }
  return shown;
}

// A page the user's click opened is a navigation of the user's: the shell's
// re-issued request says so, as Chromium's own would (Sec-Fetch-User).
TEST_F(ChromiumViewTest, ANavigationTheUserClickedIsSentAsTheUsers) {
  ShowPage();
  Click(42, 340);
  ASSERT_TRUE(PumpUntil([&] { return site_->Saw(kServer + "/second.html"); })) << "no second page";
  const auto headers = site_->Last(kServer + "/second.html")->GetHeaderMap();
  EXPECT_EQ(headers.find("Sec-Fetch-User") == headers.end() ? "" : headers.at("Sec-Fetch-User"), "?1");
  EXPECT_EQ(headers.find("Sec-Fetch-Site") == headers.end() ? "" : headers.at("Sec-Fetch-Site"),
            "same-origin");
  // A page's own script, without the user, is not.
  Eval("location.href = '/second.html?scripted'");
  ASSERT_TRUE(PumpUntil([&] { return site_->Saw(kServer + "/second.html?scripted"); }));
  EXPECT_EQ(site_->Last(kServer + "/second.html?scripted")->GetHeaderMap().count("Sec-Fetch-User"), 0u);
}

TEST_F(ChromiumViewTest, WindowOpenGivesAWindowOfTheShellWhileTheMainViewGoesOn) {
  ShowPage();
  Click(42, 340);
  std::vector<view::PopupWindow*> popups;
  ASSERT_TRUE(PumpUntil([&] { return (popups = ShownPopups()).size() == 1; })) << "no second window";
  EXPECT_EQ(popups.front()->size(), QSize(420, 300));
  // Where the window is once its manager has placed it.
  QRect area;
  EXPECT_TRUE(PumpUntil([&] {
    area = OnScreen(*popups.front());
    return Near(probe_.Pixel(area.center().x(), area.center().y()), Qt::green);
  })) << "the second page is not shown in its window";
  Screenshot("second-window");
  EXPECT_THAT(StrayWindows(), ::testing::IsEmpty());
  EXPECT_TRUE(site_->Saw(kServer + "/second.html")) << "the second page went around the shell";
  // The main page keeps drawing frames.
  const int frames = std::stoi(Eval("frames"));
  EXPECT_TRUE(PumpUntil([&] { return std::stoi(Eval("frames")) > frames + 10; })) << "the main view stopped";

  // The page closing itself closes its window.
  Eval("second.postMessage('close', '*'), 1");
  EXPECT_TRUE(PumpUntil([&] { return ShownPopups().empty(); })) << "the window outlived its page";
  // Gone from the screen too, once the manager has taken down its frame.
  EXPECT_TRUE(PumpUntil([&] { return !Near(probe_.Pixel(area.center().x(), area.center().y()), Qt::green); }))
      << "the closed window's page is still on the screen";

  // The user closing the window closes its page.
  WaitUntilUncovered(42, 340);
  Click(42, 340);
  ASSERT_TRUE(PumpUntil([&] { return (popups = ShownPopups()).size() == 1; }));
  popups.front()->close();
  EXPECT_EQ(WaitFor("second.closed", "true"), "true");
  EXPECT_TRUE(PumpUntil([&] { return probe_.ShownWindowsOf(Chromium()).size() == 1; }))
      << "Chromium shows more than the main page";

  // A page opened without an opener is shown just as well.
  Eval("window.open('/second.html', '_blank', 'noopener'), 1");
  ASSERT_TRUE(PumpUntil([&] { return (popups = ShownPopups()).size() == 1; })) << "no window without opener";
  EXPECT_TRUE(PumpUntil([&] {
    const QRect alone = OnScreen(*popups.front());
    return Near(probe_.Pixel(alone.center().x(), alone.center().y()), Qt::green);
  }));
  popups.front()->close();
  ASSERT_TRUE(PumpUntil([&] { return ShownPopups().empty(); }));
  // A link into a new window gets a window of the shell too, not a browser
  // window with tabs and an address bar.
  WaitUntilUncovered(120, 340);
  Click(120, 340);
  ASSERT_TRUE(PumpUntil([&] { return (popups = ShownPopups()).size() == 1; })) << "no window for the link";
  EXPECT_TRUE(PumpUntil([&] {
    const QRect linked = OnScreen(*popups.front());
    return Near(probe_.Pixel(linked.center().x(), linked.center().y()), Qt::green);
  }));
}

// A popup opens where and as large as its opener asked, under its page's title.
TEST_F(ChromiumViewTest, APopupOpensWhereItsOpenerAskedUnderItsPagesTitle) {
  ShowPage();
  Eval("window.open('/second.html', 'placed', 'left=100,top=60,width=300,height=200'), 1");
  std::vector<view::PopupWindow*> popups;
  ASSERT_TRUE(PumpUntil([&] { return (popups = ShownPopups()).size() == 1; })) << "no second window";
  // Where asked, give or take the frame a window manager puts around it.
  const QRect placed = popups.front()->geometry();
  EXPECT_EQ(placed.size(), QSize(300, 200));
  EXPECT_GE(placed.left(), 100);
  EXPECT_LE(placed.left(), 100 + 24);
  EXPECT_GE(placed.top(), 60);
  EXPECT_LE(placed.top(), 60 + 60);
  EXPECT_TRUE(PumpUntil([&] { return popups.front()->windowTitle() == "Second page"; }))
      << popups.front()->windowTitle().toStdString();
  EXPECT_TRUE(PumpUntil([&] { return Near(probe_.Pixel(250, 160), Qt::green); }))
      << "the popup's page is not shown";
}

// An element shown full screen fills the shell's window; Escape gives the
// page back, and the page is told both times.
TEST_F(ChromiumViewTest, AnElementGoesFullScreenAndEscapeBringsThePageBack) {
  ShowPage();
  Click(330, 75);
  EXPECT_EQ(WaitFor("seen.join()", "fullscreen:wide"), "fullscreen:wide");
  EXPECT_TRUE(PumpUntil([&] { return Near(Seen(10, 390), Qt::yellow) && Near(Seen(590, 10), Qt::yellow); }))
      << "the element does not fill the window";
  Screenshot("element-full-screen");
  Keys("Escape");
  EXPECT_EQ(WaitFor("seen.join()", "fullscreen:wide,fullscreen:none"), "fullscreen:wide,fullscreen:none");
  EXPECT_TRUE(PumpUntil([&] { return Painted(); })) << "the page did not come back";
  // And again, left from the page's own script this time.
  Click(330, 75);
  const std::string again = "fullscreen:wide,fullscreen:none,fullscreen:wide";
  EXPECT_EQ(WaitFor("seen.join()", again), again);
  Eval("document.exitFullscreen(), 1");
  EXPECT_EQ(WaitFor("seen.join()", again + ",fullscreen:none"), again + ",fullscreen:none");
}

// Chromium's renderer processes: its process group's members started as renderers.
std::vector<pid_t> Renderers(pid_t chromium) {
  std::vector<pid_t> renderers;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (::getpgid(pid) != chromium) continue;
    // A file stream would throw for a process that ends while it reads.
    QFile cmdline(QString::fromStdString((entry.path() / "cmdline").string()));
    if (!cmdline.open(QIODevice::ReadOnly)) continue;
    if (cmdline.readAll().contains("--type=renderer")) renderers.push_back(pid);
  }
  return renderers;
}

TEST_F(ChromiumViewTest, AKilledRendererShowsTheCrashPageAndReloadBringsThePageBack) {
  ShowPage();
  const auto loads = [&] {
    return std::count_if(site_->requests.begin(), site_->requests.end(),
                         [](const auto& r) { return r->GetUrl() == kUrl; });
  };
  const auto before = loads();
  const std::vector<pid_t> renderers = Renderers(Chromium());
  ASSERT_FALSE(renderers.empty());
  for (const pid_t pid : renderers) ::kill(pid, SIGKILL);
  // Chromium's own crash page replaces the page; the shell runs on.
  EXPECT_TRUE(PumpUntil([&] { return !Near(Seen(10, 390), Qt::red) && !Near(Seen(590, 390), Qt::blue); }))
      << "the dead page is still on the screen";
  Screenshot("crashed-renderer");
  EXPECT_THAT(StrayWindows(), ::testing::IsEmpty());
  Click(300, 390);
  // The click gives the page the keyboard once the manager and the shell
  // have had their say (a user's F5 comes that much later).
  EXPECT_TRUE(PumpUntil([&] {
    return Shell("xdotool getwindowfocus -f") == std::to_string(view_->page()) + "\n";
  })) << "the click did not give the page the keyboard";
  Keys("F5");
  EXPECT_TRUE(PumpUntil([&] { return Painted(); })) << "reload did not bring the page back";
  Screenshot("reloaded");
  EXPECT_GT(loads(), before) << "the reloaded page went around the shell";
  EXPECT_EQ(WaitFor("document.getElementById('pick') !== null", "true"), "true");
}

TEST_F(ChromiumViewTest, AFileChosenInTheChooserReachesThePage) {
  ShowPage();
  const std::string chosen = std::filesystem::path(::testing::TempDir()) / "chosen-file.txt";
  std::ofstream(chosen) << "twelve bytes";
  Click(60, 260);
  std::vector<ShownWindow> choosers;
  ASSERT_TRUE(PumpUntil([&] { return !(choosers = probe_.ShownWindowsNamed("Open File")).empty(); }))
      << "no file chooser";
  Screenshot("file-chooser");
  // Typed as a user would: the location field, the path, Enter.
  Shell("xdotool windowfocus --sync " + std::to_string(choosers.front().id) + " type --delay 20 '" + chosen +
        "'");
  Screenshot("file-chooser-typed");
  // The chooser's "Open" button, at its lower right (once the chooser has
  // settled in its place: it may still grow while the first clicks land).
  for (int attempt = 0; attempt < 5 && !(choosers = probe_.ShownWindowsNamed("Open File")).empty();
       ++attempt) {
    const QRect chooser = choosers.front().geometry;
    const int bottom = QGuiApplication::primaryScreen()->geometry().bottom();
    if (chooser.bottom() - 28 > bottom) {
      // Its buttons below the screen's edge (a manager placed it under its
      // title bar), out of reach: their key, as the user would ("_Open").
      Keys("alt+o");
    } else {
      ClickOnScreen(QPoint(chooser.right() - 45, std::min(chooser.bottom() - 14, bottom - 2)));
    }
    PumpUntil([&] { return probe_.ShownWindowsNamed("Open File").empty(); }, 3s);
  }
  EXPECT_THAT(probe_.ShownWindowsNamed("Open File"), ::testing::IsEmpty()) << "the chooser stayed";
  EXPECT_EQ(WaitFor("seen.join()", "file:chosen-file.txt:12"), "file:chosen-file.txt:12");
}

TEST_F(ChromiumViewTest, AFileDraggedFromAnotherProgramDropsOntoThePage) {
  ShowPage();
  const std::string dropped = std::filesystem::path(::testing::TempDir()) / "dropped-file.txt";
  std::ofstream(dropped) << "dropped here";
  Eval(
      "addEventListener('dragover', e => e.preventDefault());"
      "addEventListener('drop', e => { e.preventDefault(); const f = e.dataTransfer.files[0];"
      "  f.text().then(t => seen.push('drop:' + f.name + ':' + t + ':' + e.clientX + ',' + e.clientY)); })");
  QProcess source;
  source.start(QString::fromStdString(BuiltProgram("PLEXO_DRAG_SOURCE", PLEXO_DRAG_SOURCE)),
               {QString::fromStdString(dropped), "800", "100"});
  // Reached for once it stands still where its manager put it.
  std::vector<ShownWindow> shown;
  QRect placed;
  auto since = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] {
    shown = probe_.ShownWindowsNamed("Drag source");
    const QRect now = shown.empty() ? QRect() : shown.front().geometry;
    if (now.isEmpty() || now != placed) {
      placed = now;
      since = std::chrono::steady_clock::now();
      return false;
    }
    return std::chrono::steady_clock::now() - since >= 500ms;
  })) << "the other program's window never showed";
  const QPoint from = placed.center();
  const QPoint to = At(300, 200);
  EXPECT_TRUE(DragWithTheMouse(from, from + QPoint(-40, 20), to)) << "the drag did not end";
  EXPECT_EQ(WaitFor("seen.join()", "drop:dropped-file.txt:dropped here:300,200"),
            "drop:dropped-file.txt:dropped here:300,200");
  source.kill();
  source.waitForFinished();
}

TEST_F(ChromiumViewTest, AnElementDraggedWithinThePageDropsWhereItIsLetGo) {
  ShowPage();
  // The yellow box can be dragged; the page takes it anywhere.
  Eval(
      "wide.draggable = true;"
      "wide.addEventListener('dragstart', e => e.dataTransfer.setData('text/plain', 'the box'));"
      "addEventListener('dragover', e => e.preventDefault());"
      "addEventListener('drop', e => { e.preventDefault();"
      "  seen.push('drop:' + e.dataTransfer.getData('text/plain') + ':' + e.clientX + ',' + e.clientY); })");
  const QPoint from = At(330, 75);
  const QPoint to = At(450, 300);
  EXPECT_TRUE(DragWithTheMouse(from, from + QPoint(10, 10), to)) << "the drag did not end";
  EXPECT_EQ(WaitFor("seen.join()", "drop:the box:450,300"), "drop:the box:450,300");
}

TEST_F(ChromiumViewTest, DownloadsLandInTheDownloadFolderAndTheUserIsToldOfEachEnd) {
  // The user's download folder, as the desktop names it (XDG user dirs).
  const std::filesystem::path home =
      std::filesystem::path(::testing::TempDir()) / ("dl-" + std::to_string(::getpid()));
  const std::filesystem::path folder = home / "Downloads";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home / "config");
  std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << folder.string() << "\"\n";
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / "config").string()));
  testing::Answer csv;
  csv.mimeType = "text/csv";
  csv.body = "a,b\n1,2\n";
  site_->answers[kServer + "/report.csv"] = csv;
  ShowPage();

  const auto lines = [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* window = qobject_cast<view::DownloadsWindow*>(widget);
          window != nullptr && window->isVisible()) {
        return window->Lines().join("\n").toStdString();
      }
    }
    return std::string();
  };
  const auto content = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  Click(50, 298);
  EXPECT_TRUE(PumpUntil([&] { return content(folder / "report.csv") == csv.body; })) << lines();
  EXPECT_TRUE(site_->Saw(kServer + "/report.csv")) << "the download went around the shell";
  EXPECT_TRUE(PumpUntil([&] {
    return lines().find("Saved report.csv to " + (folder / "report.csv").string()) != std::string::npos;
  })) << lines();
  Screenshot("download-done");
  // The same name again: the first one stays.
  Click(50, 298);
  EXPECT_TRUE(PumpUntil([&] { return content(folder / "report (1).csv") == csv.body; })) << lines();
  EXPECT_EQ(content(folder / "report.csv"), csv.body);

  Click(50, 372);  // answered 404
  EXPECT_TRUE(PumpUntil([&] { return lines().find("Download failed: missing.csv") != std::string::npos; }))
      << lines();
  EXPECT_FALSE(std::filesystem::exists(folder / "missing.csv"));
  std::filesystem::remove_all(home);
}

// Chromium's own PDF viewer shows a PDF from the server: the viewer's own
// files (chrome-extension:, chrome:) stay Chromium's, only the PDF itself
// comes through the shell.
TEST_F(ChromiumViewTest, APdfFromTheServerShowsInChromiumsViewer) {
  testing::Answer pdf;
  pdf.mimeType = "application/pdf";
  pdf.body = OnePagePdf("1 0.5 0");
  site_->answers[kServer + "/sheet.pdf"] = pdf;
  ShowPage();
  Eval("location.href = '/sheet.pdf'");
  const QColor orange(0xff, 0x80, 0x00);
  // The viewer's page pane, right of its thumbnails and under its toolbar.
  EXPECT_TRUE(PumpUntil([&] { return Near(Seen(450, 150), orange); }, 30s))
      << "the middle of the viewer is " << Seen(450, 150).name().toStdString();
  Screenshot("pdf");
  EXPECT_TRUE(site_->Saw(kServer + "/sheet.pdf"));
  for (const auto& request : site_->requests) {
    EXPECT_EQ(request->GetUrl().rfind("https://", 0), 0U) << request->GetUrl();
  }
}

TEST_F(ChromiumViewTest, AfterCloseBrowserNothingOfChromiumIsOnTheScreen) {
  ShowPage();
  browser_->CloseBrowser();
  EXPECT_TRUE(PumpUntil([&] { return probe_.ShownWindowsOf(Chromium()).empty(); }))
      << probe_.ShownWindowsOf(Chromium()).size() << " windows of Chromium still shown";
  // A compositing manager shows the change a moment later.
  EXPECT_TRUE(PumpUntil([&] { return !Near(Seen(10, 390), Qt::red); })) << "the page is still shown";
  // The frame is usable afterwards, and input there breaks nothing.
  Click(80, 30);
  PumpUntil([] { return false; }, 200ms);
  EXPECT_TRUE(probe_.ShownWindowsOf(Chromium()).empty());
}

}  // namespace
}  // namespace plexo::chromium
