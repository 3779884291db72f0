// What a browser user reaches for, against the real Chromium on a virtual
// X11 display (under a window manager too): the shell's own context menu on
// a right-click the page left alone, printing with Ctrl+P, and the browser
// shortcuts the shell keeps from Chromium that the page still gets. Driven
// from outside as a user would (xdotool, the desktop's clipboard through
// xclip); the menu is the shell's Qt menu, looked at from inside.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QWidget>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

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
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::Screenshot;
using testing::Shell;
using testing::ShownWindow;

const std::string kServer = "https://plexo.test:80";
const std::string kUrl = kServer + "/index.html";

bool Near(QColor actual, QColor expected) {
  return std::abs(actual.red() - expected.red()) <= 40 && std::abs(actual.green() - expected.green()) <= 40 &&
         std::abs(actual.blue() - expected.blue()) <= 40;
}

// Each control at a known place over a red and blue page; what the page
// sees goes into `seen` and `keys`.
const char* const kPage = R"(<!doctype html><html><head><title>Menu page</title><style>
  html, body { margin: 0; height: 100%; font: 14px sans-serif; }
  #left { position: fixed; left: 0; top: 0; width: 50%; height: 100%; background: #ff0000; }
  #right { position: fixed; right: 0; top: 0; width: 50%; height: 100%; background: #0000ff; }
  .at { position: fixed; left: 20px; background: #ffffff; }
</style></head><body>
  <div id="left"></div><div id="right"></div>
  <input id="field" class="at" style="top: 20px; width: 200px">
  <a id="product" class="at" style="top: 80px" href="/second.html">product link</a>
  <a id="outside" class="at" style="top: 110px" href="https://elsewhere.test/page">outside link</a>
  <img id="picture" class="at" style="top: 140px; width: 40px; height: 40px" src="/dot.png">
  <div id="own" class="at" style="top: 200px; width: 120px; height: 24px">own menu here</div>
  <div id="stopper" class="at" style="top: 240px"><input id="stopped" style="width: 200px"></div>
  <script>
    const seen = [], keys = [];
    own.addEventListener('contextmenu', e => { e.preventDefault(); seen.push('own-menu'); });
    stopper.addEventListener('contextmenu', e => e.stopPropagation());
    field.addEventListener('paste', () => seen.push('paste-event'));
    const name = e => (e.ctrlKey ? 'ctrl+' : '') + (e.altKey ? 'alt+' : '') + (e.shiftKey ? 'shift+' : '') + e.key;
    addEventListener('keydown', e => {
      keys.push('down:' + name(e));
      // A page's own Ctrl+S ("save view"), as a web app offers it.
      if (e.ctrlKey && e.key === 's') e.preventDefault();
    });
    addEventListener('keyup', e => keys.push('up:' + e.code));
  </script>
</body></html>)";

// Where the crash page shows its "Learn more" link in a 600x400 window.
const QPoint kLearnMore(56, 259);

const char* const kSecond =
    R"(<!doctype html><html><head><title>Second page</title></head><body style="margin: 0; background: #00ff00"></body></html>)";

std::string Png() {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(QColor(0, 200, 0));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

class PageMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Uncaught().clear();
    // The user's download folder, as the desktop names it (XDG user dirs),
    // before the engine starts: Chromium's print preview saves there.
    home_ = std::filesystem::path(::testing::TempDir()) / ("menu-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_ / "config");
    std::ofstream(home_ / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << Folder().string() << "\"\n";
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home_ / "config").string()));
    site_->answers[kUrl].body = kPage;
    site_->answers[kServer + "/second.html"].body = kSecond;
    testing::Answer png;
    png.mimeType = "image/png";
    png.body = Png();
    site_->answers[kServer + "/dot.png"] = png;
    host_.setGeometry(0, 0, 600, 400);
    host_.show();
    host_.activateWindow();
    host::Deployment deployment;
    deployment.serverHost = "plexo.test";
    engine_ = StartEngine(deployment, {}, {.warmServerConnection = false});
    engine::WindowInfo window;
    window.SetAsChild(std::intptr_t(host_.winId()));
    browser_ = engine_->CreateBrowserSync(window, {}, kUrl);
    browser_->SetClientHandler(site_);
    view_ = host_.findChild<view::NativeView*>();
    ASSERT_FALSE(view_.isNull());
    ASSERT_TRUE(PumpUntil([&] { return view_->page() != 0 && Painted(); })) << "the page never showed";
    ASSERT_EQ(WaitFor("String(document.getElementById('picture').naturalWidth)", "8"), "8");
  }

  void TearDown() override {
    if (engine_) engine_->Shutdown();
    std::filesystem::remove_all(home_);
    for (const auto& error : Uncaught()) ADD_FAILURE() << "uncaught " << error.type << ": " << error.message;
  }

  [[nodiscard]] std::filesystem::path Folder() const { return home_ / "Downloads"; }

  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto last = std::chrono::steady_clock::time_point();
    while (std::chrono::steady_clock::now() < deadline) {
      engine_->MessageLoopWork();
      QCoreApplication::processEvents();
      if (std::chrono::steady_clock::now() - last > 50ms) {
        last = std::chrono::steady_clock::now();
        if (done()) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  std::string Eval(const std::string& expression) { return engine_->EvaluateForTest(expression); }

  std::string WaitFor(const std::string& expression, const std::string& expected) {
    std::string value;
    PumpUntil([&] {
      value = Eval(expression);
      return value == expected;
    });
    return value;
  }

  bool Painted() { return Near(probe_.Pixel(10, 390), Qt::red) && Near(probe_.Pixel(590, 390), Qt::blue); }

  static QMenu* Menu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

  // The open menu's items as the user reads them: text and whether enabled.
  static std::vector<std::pair<std::string, bool>> Items() {
    std::vector<std::pair<std::string, bool>> items;
    if (QMenu* menu = Menu()) {
      for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
          items.emplace_back(action->text().remove('&').toStdString(), action->isEnabled());
      }
    }
    return items;
  }

  // A right-click there; answers whether the shell's menu opened.
  bool RightClick(int x, int y) {
    Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 3");
    return PumpUntil([] { return Menu() != nullptr && Menu()->isVisible(); }, 5s);
  }

  bool MenuClosed() {
    return PumpUntil([] { return Menu() == nullptr; }, 5s);
  }

  static void Keys(const std::string& keys) { Shell("xdotool key " + keys); }

  // The desktop's clipboard as another program reads it. The shell (this
  // process) may own it: its events go on meanwhile, so that it can answer.
  std::string Clipboard(const QString& target = QStringLiteral("UTF8_STRING")) {
    QProcess xclip;
    xclip.start("xclip", {"-o", "-selection", "clipboard", "-t", target});
    PumpUntil([&] { return xclip.state() == QProcess::NotRunning; }, 10s);
    xclip.waitForFinished(100);
    return xclip.readAllStandardOutput().toStdString();
  }

  std::vector<ShownWindow> StrayWindows() {
    std::vector<ShownWindow> stray;
    for (const ShownWindow& window : probe_.ShownWindowsOf(engine_->ChromiumPidForTest())) {
      if (window.topLevel) stray.push_back(window);
    }
    return stray;
  }

  std::filesystem::path home_;
  QWidget host_;
  testing::XProbe probe_;
  std::shared_ptr<testing::ScriptedSite> site_ = std::make_shared<testing::ScriptedSite>();
  std::unique_ptr<ChromiumEngine> engine_;
  std::shared_ptr<engine::Browser> browser_;
  QPointer<view::NativeView> view_;
};

TEST_F(PageMenuTest, InAFieldTheMenuOffersWhatTheFieldCanDoAndCarriesItOutInThePage) {
  Shell("printf 'from the desktop' | xclip -i -selection clipboard >/dev/null 2>&1");
  ASSERT_TRUE(RightClick(120, 32)) << "no menu in the field";
  Screenshot("menu-in-field");
  // Where Chromium's would be: at the pointer.
  EXPECT_LE((Menu()->geometry().topLeft() - QPoint(120, 32)).manhattanLength(), 4) << Menu()->geometry().x();
  EXPECT_THAT(Items(),
              ElementsAre(Pair("Undo", false), Pair("Redo", false), Pair("Cut", false), Pair("Copy", false),
                          Pair("Paste", true), Pair("Paste as plain text", true), Pair("Select all", false)));
  // Paste, by its mnemonic: the desktop's text, through the page's own paste.
  Keys("p");
  ASSERT_TRUE(MenuClosed());
  EXPECT_EQ(WaitFor("field.value", "from the desktop"), "from the desktop");
  EXPECT_EQ(Eval("seen.join()"), "paste-event");

  // Now there is something to undo and to select; Escape closes the menu
  // and changes nothing.
  ASSERT_TRUE(RightClick(120, 32));
  EXPECT_THAT(Items(),
              ElementsAre(Pair("Undo", true), Pair("Redo", false), Pair("Cut", false), Pair("Copy", false),
                          Pair("Paste", true), Pair("Paste as plain text", true), Pair("Select all", true)));
  Keys("Escape");
  EXPECT_TRUE(MenuClosed()) << "Escape left the menu open";
  EXPECT_EQ(Eval("field.value + ':' + field.selectionStart + '-' + field.selectionEnd"),
            "from the desktop:16-16");

  // Select all, reached with the arrow keys (the last item: up from the top).
  ASSERT_TRUE(RightClick(120, 32));
  Keys("Up Return");
  ASSERT_TRUE(MenuClosed());
  EXPECT_EQ(WaitFor("field.selectionStart + '-' + field.selectionEnd", "0-16"), "0-16");
  // Then Cut: the field is empty, the text on the clipboard.
  Shell("printf 'something else' | xclip -i -selection clipboard >/dev/null 2>&1");
  ASSERT_TRUE(RightClick(60, 32));
  EXPECT_THAT(Items(), ::testing::Contains(Pair("Cut", true)));
  EXPECT_THAT(Items(), ::testing::Contains(Pair("Copy", true)));
  Keys("t");
  ASSERT_TRUE(MenuClosed());
  EXPECT_EQ(WaitFor("field.value", ""), "");
  std::string clipboard;
  EXPECT_TRUE(PumpUntil([&] { return (clipboard = Clipboard()) == "from the desktop"; })) << clipboard;
  // And Undo brings it back.
  ASSERT_TRUE(RightClick(60, 32));
  Keys("u");
  ASSERT_TRUE(MenuClosed());
  EXPECT_EQ(WaitFor("field.value", "from the desktop"), "from the desktop");
}

TEST_F(PageMenuTest, OnLinksTheMenuCopiesTheAddressAndOpensTheProductsOwnInAWindowOfTheShell) {
  ASSERT_TRUE(RightClick(40, 88)) << "no menu on the link";
  Screenshot("menu-on-link");
  EXPECT_THAT(Items(), ElementsAre(Pair("Open link in new window", true), Pair("Copy link address", true)));
  Keys("e");
  ASSERT_TRUE(MenuClosed());
  std::string clipboard;
  EXPECT_TRUE(PumpUntil([&] { return (clipboard = Clipboard()) == kServer + "/second.html"; })) << clipboard;

  // A link out of the product: its address, but no window.
  ASSERT_TRUE(RightClick(40, 118));
  EXPECT_THAT(Items(), ElementsAre(Pair("Copy link address", true)));
  Keys("Escape");
  ASSERT_TRUE(MenuClosed());

  // The product's link in a new window: a popup window of the shell.
  ASSERT_TRUE(RightClick(40, 88));
  Keys("w");
  ASSERT_TRUE(MenuClosed());
  view::PopupWindow* popup = nullptr;
  EXPECT_TRUE(PumpUntil([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* window = qobject_cast<view::PopupWindow*>(widget);
      if (window != nullptr && window->isVisible() && window->view() != nullptr &&
          window->view()->page() != 0) {
        popup = window;
      }
    }
    return popup != nullptr &&
           Near(probe_.Pixel(popup->geometry().center().x(), popup->geometry().center().y()), Qt::green);
  })) << "the link did not open in a window of the shell";
  EXPECT_TRUE(site_->Saw(kServer + "/second.html")) << "the new window went around the shell";
  EXPECT_THAT(StrayWindows(), IsEmpty());
}

TEST_F(PageMenuTest, OnAnImageTheMenuCopiesTheImage) {
  ASSERT_TRUE(RightClick(40, 160)) << "no menu on the image";
  EXPECT_THAT(Items(), ElementsAre(Pair("Copy image", true)));
  Keys("y");
  ASSERT_TRUE(MenuClosed());
  std::string targets;
  EXPECT_TRUE(PumpUntil([&] {
    targets = Clipboard("TARGETS");
    return targets.find("image/png") != std::string::npos;
  })) << targets;
  const QImage copied = QImage::fromData(QByteArray::fromStdString(Clipboard("image/png")), "PNG");
  EXPECT_EQ(copied.size(), QSize(8, 8));
  EXPECT_TRUE(Near(copied.pixelColor(4, 4), QColor(0, 200, 0)));
}

TEST_F(PageMenuTest, APageThatTakesTheRightClickShowsItsOwnMenuAndNeverChromiums) {
  ASSERT_FALSE(RightClick(60, 212)) << "the shell's menu opened over the page's own";
  EXPECT_EQ(WaitFor("seen.join()", "own-menu"), "own-menu");
  // Stopping the event on its way is not taking it: the shell's menu.
  ASSERT_TRUE(RightClick(120, 252)) << "no menu for a field whose event was stopped";
  EXPECT_THAT(Items(), ::testing::Contains(Pair("Select all", false)));
  Keys("Escape");
  ASSERT_TRUE(MenuClosed());
  // Nothing under the pointer the menu has an item for: no menu at all,
  // and never Chromium's (its page source, developer tools).
  EXPECT_FALSE(RightClick(400, 380));
  EXPECT_THAT(StrayWindows(), IsEmpty());
  for (const ShownWindow& window : probe_.ShownWindowsOf(engine_->ChromiumPidForTest())) {
    EXPECT_FALSE(window.overrideRedirect && window.topLevel) << "Chromium's menu opened";
  }
}

TEST_F(PageMenuTest, BlockedShortcutsReachThePageAndNothingOfTheBrowserOpens) {
  Shell("xdotool mousemove 120 32 click 1");
  ASSERT_EQ(WaitFor("document.activeElement.id", "field"), "field");
  struct Case {
    const char* typed;  // as xdotool names the keys
    const char* down;   // the keydown, as the page names it
    const char* code;   // the key let go (modifiers may go first)
  };
  const Case cases[] = {
      {"ctrl+s", "ctrl+s", "KeyS"},
      {"ctrl+o", "ctrl+o", "KeyO"},
      {"ctrl+d", "ctrl+d", "KeyD"},
      {"ctrl+k", "ctrl+k", "KeyK"},
      {"ctrl+e", "ctrl+e", "KeyE"},
      {"ctrl+h", "ctrl+h", "KeyH"},
      {"ctrl+j", "ctrl+j", "KeyJ"},
      {"ctrl+u", "ctrl+u", "KeyU"},
      {"ctrl+b", "ctrl+b", "KeyB"},
      {"F1", "F1", "F1"},
      {"F10", "F10", "F10"},
      {"F12", "F12", "F12"},
      {"ctrl+shift+i", "ctrl+shift+I", "KeyI"},
      {"ctrl+shift+j", "ctrl+shift+J", "KeyJ"},
      {"ctrl+shift+o", "ctrl+shift+O", "KeyO"},
      {"ctrl+shift+Delete", "ctrl+shift+Delete", "Delete"},
      {"alt+f", "alt+f", "KeyF"},
      {"alt+Home", "alt+Home", "Home"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Eval("keys.length = 0");
    Keys(c.typed);
    // Every key let go reaches the page too: the modifiers' own keyups.
    const std::string down = std::string("down:") + c.down;
    const std::string up = std::string("up:") + c.code;
    std::string keys;
    EXPECT_TRUE(PumpUntil([&] {
      keys = Eval("keys.join() + ','");
      return keys.find(down + ",") != std::string::npos && keys.find(up + ",") != std::string::npos &&
             (std::string(c.typed).find("ctrl") == std::string::npos ||
              keys.find("up:ControlLeft,") != std::string::npos);
    })) << keys;
  }
  // Reserved for the browser even in plain Chromium: the page never sees them.
  Eval("keys.length = 0");
  for (const char* key :
       {"ctrl+n", "ctrl+t", "ctrl+w", "ctrl+shift+n", "ctrl+shift+t", "shift+Escape", "ctrl+shift+p"}) {
    Keys(key);
  }
  Shell("xdotool type z");
  EXPECT_EQ(WaitFor("field.value", "z"), "z");
  EXPECT_THAT(Eval("keys.filter(k => /^down:(ctrl\\+(shift\\+)?[a-z]|shift\\+Escape)$/i.test(k)).join()"),
              IsEmpty());
  // Nothing of the browser: no window, no dialog, no file.
  PumpUntil([] { return false; }, 1s);
  Screenshot("after-shortcuts");
  EXPECT_THAT(StrayWindows(), IsEmpty());
  for (const char* name : {"Open File", "Save File", "Print", "DevTools"}) {
    EXPECT_THAT(probe_.ShownWindowsNamed(name), IsEmpty()) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(Folder()) && !std::filesystem::is_empty(Folder()));
  EXPECT_TRUE(Painted()) << "the page went away";
}

TEST_F(PageMenuTest, CtrlPOpensThePrintPreviewAndSaveAsPdfLandsInTheDownloadFolder) {
  Shell("xdotool mousemove 400 300 click 1");
  Keys("ctrl+p");
  // The preview covers the page, its own page preview on the left.
  ASSERT_TRUE(PumpUntil([&] { return !Painted(); })) << "no print preview";
  EXPECT_TRUE(PumpUntil([&] { return Near(probe_.Pixel(590, 390), Qt::white); }, 10s));
  PumpUntil([] { return false; }, 1500ms);  // for the picture: its pages drawn
  Screenshot("print-preview");
  // "Save as PDF" is the destination (no printer here), Save its focused
  // button. On a busy machine the preview may not have focused it yet when
  // the key comes: pressed again, as the user would when nothing happens.
  std::vector<ShownWindow> dialogs;
  for (int attempt = 0; attempt < 3 && dialogs.empty(); ++attempt) {
    Keys("Return");
    PumpUntil([&] { return !(dialogs = probe_.ShownWindowsNamed("Save File")).empty(); }, 8s);
  }
  ASSERT_FALSE(dialogs.empty()) << "no save dialog";
  Screenshot("print-save-dialog");
  // Saved under the suggested name, in the folder the dialog opened in:
  // its "Save" button at the lower right (once the dialog has settled).
  for (int attempt = 0; attempt < 5 && !(dialogs = probe_.ShownWindowsNamed("Save File")).empty();
       ++attempt) {
    const QRect dialog = dialogs.front().geometry;
    Shell("xdotool mousemove " + std::to_string(dialog.right() - 45) + " " +
          std::to_string(std::min(dialog.bottom() - 14, 797)) + " click 1");
    PumpUntil([&] { return probe_.ShownWindowsNamed("Save File").empty(); }, 3s);
  }
  const std::filesystem::path pdf = Folder() / "Menu page.pdf";
  const auto start = [&] {
    std::ifstream in(pdf, std::ios::binary);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    return in ? head : std::string();
  };
  EXPECT_TRUE(PumpUntil([&] { return start() == "%PDF-"; })) << "no PDF at " << pdf;
  const auto lines = [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* window = qobject_cast<view::DownloadsWindow*>(widget);
          window != nullptr && window->isVisible()) {
        return window->Lines().join("\n").toStdString();
      }
    }
    return std::string();
  };
  EXPECT_TRUE(PumpUntil([&] {
    return lines().find("Saved Menu page.pdf to " + pdf.string()) != std::string::npos;
  })) << lines();
  EXPECT_THAT(StrayWindows(), IsEmpty());
}

// Chromium's renderer processes: its process group's members started as renderers.
std::vector<pid_t> Renderers(pid_t chromium) {
  std::vector<pid_t> renderers;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos || ::getpgid(std::stoi(name)) != chromium)
      continue;
    QFile cmdline(QString::fromStdString((entry.path() / "cmdline").string()));
    if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("--type=renderer")) {
      renderers.push_back(std::stoi(name));
    }
  }
  return renderers;
}

TEST_F(PageMenuTest, TheCrashPagesLinkOutOfTheProductLeadsNowhere) {
  for (const pid_t pid : Renderers(engine_->ChromiumPidForTest())) ::kill(pid, SIGKILL);
  ASSERT_TRUE(PumpUntil([&] { return !Near(probe_.Pixel(10, 390), Qt::red); })) << "no crash page";
  PumpUntil([] { return false; }, 1s);
  Screenshot("crash-page");
  const auto requests = site_->requests.size();
  Shell("xdotool mousemove " + std::to_string(kLearnMore.x()) + " " + std::to_string(kLearnMore.y()) +
        " click 1");
  PumpUntil([] { return false; }, 2s);
  Screenshot("crash-page-learn-more");
  // Nothing went out for it (Chromium takes the crash page down as the
  // navigation starts, and shows a blank page), and no window opened.
  EXPECT_EQ(site_->requests.size(), requests) << site_->requests.back()->GetUrl();
  EXPECT_THAT(StrayWindows(), IsEmpty());
  EXPECT_FALSE(Painted());
  // Reloading the product's page still works.
  Keys("F5");
  EXPECT_TRUE(PumpUntil([&] { return Painted(); })) << "reload did not bring the page back";
}

}  // namespace
}  // namespace plexo::chromium
