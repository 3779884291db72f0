#include "platform/chromium/view/downloads.h"

#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace plexo::chromium::view {

namespace {

using nlohmann::json;

std::string Text(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

QString Name(const std::string& name) { return QString::fromStdString(name); }

}  // namespace

DownloadsWindow::DownloadsWindow(QWidget* owner) : QWidget(owner, Qt::Tool) {
  setWindowTitle(QStringLiteral("Plexoradian: Downloads"));
  // Only the main window's close ends the shell: a list of finished
  // downloads left open must not keep the process (and Chromium) running
  // after the user closed the main window.
  setAttribute(Qt::WA_QuitOnClose, false);
  // The user is typing into the page when a download starts: it goes on
  // getting the keys (nothing here ever activates this window).
  setAttribute(Qt::WA_ShowWithoutActivating);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  area_ = new QScrollArea(this);
  area_->setFrameShape(QFrame::NoFrame);
  area_->setWidgetResizable(true);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_ = new QWidget(area_);
  rows_ = new QVBoxLayout(list_);
  rows_->addStretch();
  area_->setWidget(list_);
  layout->addWidget(area_);
  resize(kWidth, 0);
}

QRect DownloadsWindow::Screen() const {
  const QWidget* owner = parentWidget();
  const QScreen* screen = owner != nullptr ? owner->screen() : this->screen();
  return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, kWidth, 600);
}

void DownloadsWindow::FitToRows() {
  rows_->activate();
  // Measured as if the scroll bar were there: without it the rows get only
  // wider, so no shorter.
  const int width = kWidth - area_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int wanted = rows_->totalHeightForWidth(width);
  const QRect screen = Screen();
  // Never less than the window's layout lets it be (the scroll area's least
  // height, more than one short row asks): Qt would make it that tall
  // downwards from the top asked here, and its bottom would run off the
  // screen.
  layout()->activate();
  const int least = std::min(minimumSizeHint().height(), screen.height() / 2);
  const int height = std::clamp(wanted, least, screen.height() / 2);
  if (!placed_) {
    placed_ = true;
    setGeometry(screen.right() + 1 - kMargin - kWidth, screen.bottom() + 1 - kMargin - height, kWidth,
                height);
    return;
  }
  // Growing upwards from where its bottom edge is, within the screen.
  const QRect now = geometry();
  const int top = std::clamp(now.bottom() + 1 - height, screen.top(), screen.bottom() + 1 - height);
  setGeometry(now.left(), top, kWidth, height);
}

void DownloadsWindow::Show(const std::string& key, const QString& text, int percent) {
  Row& row = byKey_[key];
  const bool added = row.text == nullptr;
  if (added) {
    row.text = new QLabel(list_);
    row.text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row.text->setWordWrap(true);
    row.progress = new QProgressBar(list_);
    row.progress->setRange(0, 100);
    // Above the stretch that keeps the rows together at the top.
    rows_->insertWidget(rows_->count() - 1, row.text);
    rows_->insertWidget(rows_->count() - 1, row.progress);
    // Shown now, not from the event loop as a layout would: the window is
    // sized to its rows below.
    row.text->show();
  }
  row.text->setText(text);
  row.progress->setVisible(percent >= 0);
  if (percent >= 0) row.progress->setValue(percent);
  FitToRows();
  if (added) {
    // The newest row, at the bottom, in view once the list has its size.
    QTimer::singleShot(0, area_, [area = area_] {
      area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    });
  }
  show();
  raise();
}

QStringList DownloadsWindow::Lines() const {
  QStringList lines;
  for (int i = 0; i < rows_->count(); ++i) {
    if (auto* label = qobject_cast<QLabel*>(rows_->itemAt(i)->widget())) lines << label->text();
  }
  return lines;
}

std::filesystem::path Downloads::UserFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  return folder.toStdString();
}

void Downloads::Saved(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  Window().Show("saved:" + file.string(),
                "Saved " + Name(name) + " to " + QString::fromStdString(file.string()), -1);
}

Downloads::Downloads(std::filesystem::path privateDirectory) : private_(std::move(privateDirectory)) {}

Downloads::~Downloads() {
  if (window_) window_->deleteLater();
}

// Owned by the main window when there is one (it goes with it), else by
// this object.
DownloadsWindow& Downloads::Window() {
  if (!window_) window_ = new DownloadsWindow(owner_);
  return *window_;
}

std::string Downloads::CutUtf8(std::string text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // A character is at most four bytes: only that far back is a cut moved,
  // so bytes that are no UTF-8 are cut anywhere.
  std::size_t end = bytes;
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U;
       ++back) {
    --end;
  }
  if ((static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) end = bytes;
  text.resize(end);
  return text;
}

std::string Downloads::FittedName(const std::string& stem, const std::string& extension,
                                  const std::string& suffix, std::size_t longest) {
  // The stem gives way first; an extension so long that it leaves the stem
  // no room is no real extension and is cut too.
  constexpr std::size_t kStemRoom = 16;
  const std::size_t room = longest > suffix.size() ? longest - suffix.size() : 0;
  const std::string ext = CutUtf8(extension, room > kStemRoom ? room - kStemRoom : 0);
  std::string name = CutUtf8(stem, room - ext.size());
  return name.append(suffix).append(ext);
}

std::filesystem::path Downloads::UniqueTarget(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::path file = std::filesystem::path(name).filename();
  if (file.empty() || file == "." || file == "..") file = "download";
  const std::string stem = file.stem().string();
  const std::string extension = file.extension().string();
  // What the folder's file system takes (NAME_MAX): Chromium passes on
  // whatever name the server suggested.
  const long asked = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  const std::size_t longest = asked > 0 ? static_cast<std::size_t>(asked) : kLongestName;
  std::filesystem::path target = folder / FittedName(stem, extension, "", longest);
  // Errors other than "not there" leave the name as it is: saving under it
  // then fails and says so.
  std::error_code error;
  for (int n = 1; std::filesystem::exists(target, error) && n < 100000; ++n) {
    target = folder / FittedName(stem, extension, " (" + std::to_string(n) + ")", longest);
  }
  return target;
}

void Downloads::OnEvent(const std::string& method, const json& params) {
  const std::string guid = Text(params, "guid");
  if (guid.empty()) return;
  if (method == "Browser.downloadWillBegin") {
    Item& item = items_[guid];
    item.name = Text(params, "suggestedFilename");
    Window().Show(guid, "Downloading " + Name(item.name) + "…", 0);
    return;
  }
  if (method != "Browser.downloadProgress") return;
  const auto found = items_.find(guid);
  if (found == items_.end()) return;
  const std::string state = Text(params, "state");
  if (state == "inProgress") {
    const double total = params.value("totalBytes", 0.0);
    const double received = params.value("receivedBytes", 0.0);
    const int percent = total > 0 ? static_cast<int>(received * 100 / total) : 0;
    Window().Show(
        guid,
        "Downloading " + Name(found->second.name) + ": " +
            QLocale().formattedDataSize(static_cast<qint64>(received)) +
            (total > 0 ? " of " + QLocale().formattedDataSize(static_cast<qint64>(total)) : QString()),
        percent);
  } else if (state == "completed") {
    const Item item = found->second;
    items_.erase(found);
    Finish(guid, item);
  } else if (state == "canceled") {
    Window().Show(guid, "Download failed: " + Name(found->second.name), -1);
    std::error_code ignored;
    std::filesystem::remove(private_ / guid, ignored);
    items_.erase(found);
  }
}

void Downloads::Finish(const std::string& guid, const Item& item) {
  const std::filesystem::path folder = UserFolder();
  std::error_code error;
  std::filesystem::path target;
  try {
    std::filesystem::create_directories(folder, error);
    error.clear();
    target = UniqueTarget(folder, item.name);
    std::filesystem::rename(private_ / guid, target, error);
    if (error) {
      // Another file system: copied, then the private copy goes.
      error.clear();
      std::filesystem::copy_file(private_ / guid, target, error);
      if (!error) std::filesystem::remove(private_ / guid, error);
    }
  } catch (const std::filesystem::filesystem_error& thrown) {
    // Whatever the file system says about a name the server chose, the
    // download fails, never the shell.
    error = thrown.code();
  }
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(private_ / guid, ignored);
    Window().Show(guid,
                  "Download failed: " + Name(item.name) + " could not be saved in " +
                      QString::fromStdString(folder.string()) + " (" +
                      QString::fromStdString(error.message()) + ")",
                  -1);
    return;
  }
  Window().Show(guid, "Saved " + Name(item.name) + " to " + QString::fromStdString(target.string()), -1);
}

}  // namespace plexo::chromium::view
