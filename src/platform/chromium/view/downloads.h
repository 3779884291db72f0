#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <QPointer>
#include <QWidget>

#include <nlohmann/json.hpp>

class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace plexo::chromium::view {

// What the user is shown of the page's downloads: a window of the shell
// listing each one, its progress while it runs, and where it was saved or
// that it failed. It belongs to the main window (the window manager keeps
// it above that one, full screen or not, and minimises it along), comes up
// at the bottom right of that window's screen without taking the keyboard
// from the page, and grows with its list up to half the screen's height,
// then scrolls.
class DownloadsWindow final : public QWidget {
  Q_OBJECT

 public:
  // `owner` is the main window (its Qt parent); none: a window of its own.
  explicit DownloadsWindow(QWidget* owner = nullptr);

  // Adds a row, or updates the one with that key, and shows the window.
  void Show(const std::string& key, const QString& text, int percent);
  // The text of every row, top down (what the user reads).
  [[nodiscard]] QStringList Lines() const;

  static constexpr int kWidth = 480;
  // From the screen's edges when placed.
  static constexpr int kMargin = 24;

 private:
  struct Row {
    QLabel* text = nullptr;
    QProgressBar* progress = nullptr;
  };
  // As tall as the rows want at the window's width, within the screen.
  void FitToRows();
  [[nodiscard]] QRect Screen() const;

  QScrollArea* area_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::map<std::string, Row> byKey_;
  bool placed_ = false;
};

// Chromium's downloads: Chromium saves each one under its id in a private
// directory (its requests pass through the shell like every other); once
// complete, it is moved to the user's download folder (XDG) under its own
// name, made unique, and the user is told where it is.
class Downloads {
 public:
  // `privateDirectory` is where Chromium writes; it must exist.
  explicit Downloads(std::filesystem::path privateDirectory);
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  [[nodiscard]] const std::filesystem::path& privateDirectory() const { return private_; }
  // Browser.downloadWillBegin and Browser.downloadProgress.
  void OnEvent(const std::string& method, const nlohmann::json& params);
  // The window, once there was a download; else null.
  [[nodiscard]] DownloadsWindow* window() const { return window_; }
  // The main window the Downloads window is to belong to, from the next
  // download on; without one (or once it is gone) it is a window of its own.
  void SetOwner(QWidget* owner) { owner_ = owner; }

  // A file saved into the download folder by Chromium itself (a page
  // printed to PDF): told as a finished download is.
  void Saved(const std::filesystem::path& file);
  // The user's download folder (XDG), or the home folder without one.
  [[nodiscard]] static std::filesystem::path UserFolder();

  // Where a download named `name` goes in `folder`: the name itself, or with
  // " (1)", " (2)"... before its extension when taken. A name that would
  // leave the folder (path separators, "..") is reduced to its last part;
  // one longer than the folder's file system takes is shortened (see
  // FittedName). Never throws for what the file system says.
  [[nodiscard]] static std::filesystem::path UniqueTarget(const std::filesystem::path& folder,
                                                          const std::string& name);
  // stem + suffix + extension in at most `longest` bytes, cut only between
  // whole UTF-8 characters: the stem is shortened, the suffix (" (2)") and
  // the extension kept (an extension that would leave the stem less than a
  // few bytes is shortened too).
  [[nodiscard]] static std::string FittedName(const std::string& stem, const std::string& extension,
                                              const std::string& suffix, std::size_t longest);
  // At most `bytes` bytes of text, never ending inside a UTF-8 character.
  [[nodiscard]] static std::string CutUtf8(std::string text, std::size_t bytes);
  // The longest file name of the usual Linux file systems, in bytes, when
  // the folder's own can't be asked.
  static constexpr std::size_t kLongestName = 255;

 private:
  struct Item {
    std::string name;
  };
  void Finish(const std::string& guid, const Item& item);
  DownloadsWindow& Window();

  std::filesystem::path private_;
  std::map<std::string, Item> items_;
  QPointer<DownloadsWindow> window_;
  QPointer<QWidget> owner_;
};

}  // namespace plexo::chromium::view
