#include "settings_failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "platform/system/display.h"

namespace plexo::app {
namespace {

// The record as the error hook writes it: "\n[YYYY-MM-DD HH:MM:SS] text\n",
// in one write, so one reader takes both.
bool AppendRecord(const std::string& file, const std::string& record) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  const bool written = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  return ::close(fd) == 0 && written;
}

// Creates what is missing of the directory, private to the user as the base
// directory rules ask.
bool MakeDirectories(const std::string& directory) {
  for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    const std::string prefix = directory.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

void Log(const std::string& line, const host::Runtime& runtime, const host::Clock& clock) {
  const std::string record = "\n[" + clock.Strftime("%Y-%m-%d %H:%M:%S") + "] " + line + "\n";
  if (const std::optional<std::string> bundle = runtime.BundleDirectory()) {
    if (AppendRecord(*bundle + "/error.log", record)) return;
  }
  if (const std::optional<std::string> state = runtime.StateDirectory()) {
    if (MakeDirectories(*state)) (void)AppendRecord(*state + "/error.log", record);
  }
}

// Only on X11 and only when the display opens: Qt's own failure to open one
// aborts, and a box on another platform (offscreen) would wait unseen.
void Show(const std::string& heading, const std::string& line, const host::Runtime& runtime, int& argc,
          char** argv) {
  platform::DisplayConnection display;
  try {
    display = platform::RequireDisplay(runtime.Arguments());
  } catch (const std::exception&) {
    return;
  }
  if (!display.IsOpen()) return;
  const QApplication application(argc, argv);
  display.Close();
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Plexoradian"), QString::fromStdString(heading),
                  QMessageBox::Close);
  box.setInformativeText(QString::fromStdString(line));
  box.exec();
}

}  // namespace

int ReportStartProblem(const std::string& heading, const std::string& line, const host::Runtime& runtime,
                       const host::Clock& clock, int& argc, char** argv) {
  std::fprintf(stderr, "Plexoradian: %s\n", line.c_str());
  std::fflush(stderr);
  Log(line, runtime, clock);
  Show(heading, line, runtime, argc, argv);
  return 1;
}

int ReportSettingsError(const std::string& line, const host::Runtime& runtime, const host::Clock& clock,
                        int& argc, char** argv) {
  return ReportStartProblem("Plexoradian can't start: its settings have a mistake.", line, runtime, clock,
                            argc, argv);
}

}  // namespace plexo::app
