// The Downloads window as the user sees it beside the main window: it
// belongs to that window, comes up in sight without taking the keyboard,
// and shows every download whole however many there are.

#include "platform/chromium/view/downloads.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include <gtest/gtest.h>

namespace plexo::chromium::view {
namespace {

// What a finished download's row says: long enough to wrap in the window.
QString Saved(int n) {
  return QString(
             "Saved furnace-line-temperatures-view.csv to /home/analyst/Downloads/"
             "furnace-line-temperatures-view (%1).csv")
      .arg(n);
}

class DownloadsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<QApplication>(argc_, argv_);
    owner_ = std::make_unique<QWidget>();
    owner_->setGeometry(QGuiApplication::primaryScreen()->geometry());
    owner_->show();
  }
  void TearDown() override {
    owner_.reset();
    app_.reset();
  }

  // Every row's text lies wholly inside the visible part of the list.
  static ::testing::AssertionResult ShownWhole(const DownloadsWindow& window, int rows) {
    const auto labels = window.findChildren<QLabel*>();
    if (labels.size() != rows) return ::testing::AssertionFailure() << labels.size() << " rows";
    const auto* area = window.findChild<QScrollArea*>();
    const QWidget* visible = area != nullptr ? area->viewport() : &window;
    const QRect shown(visible->mapTo(&window, QPoint(0, 0)), visible->size());
    for (const QLabel* label : labels) {
      const QRect text(label->mapTo(&window, QPoint(0, 0)), label->size());
      if (!shown.contains(text) || label->height() < label->heightForWidth(label->width())) {
        return ::testing::AssertionFailure()
               << "\"" << label->text().toStdString() << "\" cut: " << label->width() << "x"
               << label->height() << " in " << shown.width() << "x" << shown.height();
      }
    }
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<QWidget> owner_;

 private:
  int argc_ = 1;
  char name_[16] = "downloads_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

TEST_F(DownloadsWindowTest, ThreeDownloadsAreEachShownWhole) {
  DownloadsWindow window(owner_.get());
  for (int n = 1; n <= 3; ++n) {
    window.Show(std::to_string(n), Saved(n), -1);
    QApplication::processEvents();
  }
  EXPECT_TRUE(ShownWhole(window, 3));
}

// The first row of all, short and still running (its progress bar shown),
// then finished: the window lies on the screen whole, its bottom right
// corner at the margin, each time (the window's least height, its list's
// scroll area's, is more than such a row asks).
TEST_F(DownloadsWindowTest, AShortFirstRowLeavesTheWindowOnTheScreenAtItsMargin) {
  DownloadsWindow window(owner_.get());
  const QRect screen = owner_->screen()->availableGeometry();
  for (const int percent : {0, -1}) {
    SCOPED_TRACE(percent);
    window.Show("1", percent < 0 ? QString("Saved a.csv to /tmp/a.csv") : QString("Downloading a.csv…"),
                percent);
    QApplication::processEvents();
    const QRect placed = window.geometry();
    EXPECT_TRUE(screen.contains(placed)) << placed.y() << "+" << placed.height();
    EXPECT_EQ(screen.bottom() - placed.bottom(), DownloadsWindow::kMargin)
        << placed.y() << "+" << placed.height();
    EXPECT_EQ(screen.right() - placed.right(), DownloadsWindow::kMargin);
  }
}

// Many more than fit: the window stays on the screen and the list scrolls,
// the newest row in view.
TEST_F(DownloadsWindowTest, ManyDownloadsScrollWithinTheScreenTheNewestInView) {
  DownloadsWindow window(owner_.get());
  for (int n = 1; n <= 40; ++n) {
    window.Show(std::to_string(n), Saved(n), n % 2 == 0 ? 50 : -1);
    QApplication::processEvents();
  }
  const QRect screen = owner_->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(window.geometry())) << window.geometry().height();
  const auto* area = window.findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
  const QLabel* newest = window.findChildren<QLabel*>().back();
  const QRect shown(area->viewport()->mapToGlobal(QPoint(0, 0)), area->viewport()->size());
  EXPECT_TRUE(shown.contains(QRect(newest->mapToGlobal(QPoint(0, 0)), newest->size())));
}

// It belongs to the main window (the window manager keeps it above that one
// and with it), comes up at the bottom right of that window's screen rather
// than over the page's top-left corner, and is shown without taking the
// keyboard from the page.
TEST_F(DownloadsWindowTest, BelongsToTheMainWindowAndComesUpBottomRightWithoutTakingTheKeyboard) {
  auto* window = new DownloadsWindow(owner_.get());  // owned by the main window
  window->Show("1", Saved(1), 10);
  QApplication::processEvents();
  ASSERT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isWindow());
  ASSERT_NE(window->windowHandle(), nullptr);
  EXPECT_EQ(window->windowHandle()->transientParent(), owner_->windowHandle());
  // (Qt's offscreen platform activates every window it shows: whether the
  // keyboard stays with the page is seen under a window manager.)
  EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));

  const QRect screen = owner_->screen()->availableGeometry();
  const QRect placed = window->frameGeometry();
  EXPECT_TRUE(screen.contains(placed));
  EXPECT_GT(placed.right(), screen.center().x());
  EXPECT_GT(placed.top(), screen.center().y());
  EXPECT_LT(screen.right() - placed.right(), 64);
  EXPECT_LT(screen.bottom() - placed.bottom(), 64);

  owner_.reset();
  // Went with its main window (a leak or a crash here otherwise).
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

// A finished download whatever its name and wherever it goes: saved, or
// "Download failed" in the window, never an error out of the shell.
TEST_F(DownloadsWindowTest, AFinishedDownloadIsSavedOrReportedAsFailed) {
  const std::filesystem::path base = std::filesystem::path(::testing::TempDir()) / "finish-test";
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base / "private");
  std::filesystem::create_directories(base / "config");
  std::filesystem::create_directories(base / "home");
  std::ofstream(base / "not-a-folder") << "a file";
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((base / "config").string()));
  std::string longName;
  for (int i = 0; i < 148; ++i) longName += "\xC3\xA9";
  longName += ".txt";  // 300 bytes
  const struct {
    const char* what;
    std::filesystem::path home;
    std::string name;
    const char* shown;
  } cases[] = {
      {"a name too long for the file system", base / "home", longName, "Saved "},
      {"a download folder that can't be made", base / "not-a-folder", "report.csv", "Download failed: "},
  };
  Downloads downloads(base / "private");
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qputenv("HOME", QByteArray::fromStdString(c.home.string()));
    const std::string guid = "guid-" + std::to_string(++id);
    std::ofstream(base / "private" / guid) << "hello";
    downloads.OnEvent("Browser.downloadWillBegin", {{"guid", guid}, {"suggestedFilename", c.name}});
    downloads.OnEvent("Browser.downloadProgress", {{"guid", guid}, {"state", "completed"}});
    ASSERT_NE(downloads.window(), nullptr);
    EXPECT_TRUE(downloads.window()->Lines().back().startsWith(c.shown))
        << downloads.window()->Lines().back().toStdString();
  }
  // The long name's file, under a name the file system took.
  std::vector<std::filesystem::path> saved;
  for (const auto& entry : std::filesystem::directory_iterator(base / "home" / "Downloads")) {
    saved.push_back(entry.path());
  }
  ASSERT_EQ(saved.size(), 1U);
  EXPECT_LE(saved[0].filename().string().size(), 255U);
  EXPECT_EQ(saved[0].extension(), ".txt");
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace plexo::chromium::view
