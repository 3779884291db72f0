#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <QSocketNotifier>
#include <QTimer>

namespace plexo::chromium {

// What Chromium's print preview saves as a PDF: its save dialog opens in
// the user's download folder (the profile's preferences say so), and a PDF
// written there while a preview is open, or soon after the last one
// closed (the file is written once the dialog is answered), is told to the
// user as a download is. The folder is watched (inotify) only then.
class PrintedFiles {
 public:
  PrintedFiles(std::filesystem::path folder, std::function<void(const std::filesystem::path&)> saved);
  ~PrintedFiles();
  PrintedFiles(const PrintedFiles&) = delete;
  PrintedFiles& operator=(const PrintedFiles&) = delete;

  // A target of Chromium's: a print preview if its URL says so.
  void OnTarget(const std::string& targetId, const std::string& url);
  void OnTargetGone(const std::string& targetId);

  // How long after the last preview closed a PDF still counts as its.
  static constexpr int kGraceMilliseconds = 120000;

 private:
  void Watch(bool on);
  void Read();

  std::filesystem::path folder_;
  std::function<void(const std::filesystem::path&)> saved_;
  std::set<std::string> previews_;
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QTimer> grace_;
};

}  // namespace plexo::chromium
