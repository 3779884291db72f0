// A settings file the shell can't take stops the start as a user's mistake:
// at once, one line on standard error naming the file, the line and the
// cause (control bytes escaped), the same line in the error log, and with a
// display a message box, so a start from the menu never ends unseen.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "isolation.h"

namespace plexo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Where ShellEnvironment points the user's settings and state.
const fs::path kUserFile = "/tmp/plexo-test-config/plexoradian/plexoradian.conf";
const fs::path kStateLog = "/tmp/plexo-test-state/plexoradian/error.log";

void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

struct SettingsCase {
  const char* name;
  std::function<void(const fs::path&)> make;  // makes the user's settings file
  std::string cause;                          // after "<file>"
};

void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

class SettingsFailure : public ::testing::TestWithParam<SettingsCase> {
 protected:
  void SetUp() override {
    fs::remove_all(kUserFile.parent_path());
    fs::create_directories(kUserFile.parent_path());
    GetParam().make(kUserFile);
  }
  void TearDown() override { fs::remove_all("/tmp/plexo-test-config"); }
  [[nodiscard]] static std::string Line() { return kUserFile.string() + GetParam().cause; }
};

// No display: the line and the log, and the start ends at once (a FIFO never
// waited on, /dev/zero never read).
TEST_P(SettingsFailure, OneLineNamingFileLineAndCauseAlsoInTheErrorLog) {
  const Bundle bundle;
  const Finished run = RunToEnd(bundle.executable(), {});
  ASSERT_FALSE(run.crashed) << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Plexoradian: " + Line() + "\n");
  const std::vector<std::string> records = LogRecords(bundle.ErrorLog());
  ASSERT_EQ(records.size(), 1U) << bundle.ErrorLog();
  EXPECT_EQ(records[0].substr(records[0].find("] ")), "] " + Line() + "\n");
  EXPECT_THAT(LeftoverProcesses(), ::testing::IsEmpty());
}

// An executable's first bytes, a terminal colour sequence, an "é" (kept), a
// byte that isn't UTF-8 and a C1 control.
constexpr char kBinaryBytes[] =
    "\x7f"
    "ELF\x02\x01\x01\x00\x1b[31m\xc3\xa9\xff\xc2\x85";
const std::string kBinary(kBinaryBytes, sizeof kBinaryBytes - 1);

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFailure,
    ::testing::Values(
        SettingsCase{"Fifo", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); },
                     ": not a regular file but a FIFO"},
        SettingsCase{"DevZero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
                     ": not a regular file but a character device"},
        SettingsCase{"Directory", [](const fs::path& f) { fs::create_directory(f); },
                     ": not a regular file but a directory"},
        SettingsCase{"Oversize",
                     [](const fs::path& f) { Write(f, std::string((std::size_t{1} << 20) + 1, '#')); },
                     ": larger than 1 MiB, not a settings file"},
        SettingsCase{
            "BinaryShownEscaped", [](const fs::path& f) { Write(f, kBinary + "\n"); },
            ":1: not a NAME=value line: \\x7FELF\\x02\\x01\\x01\\x00\\x1B[31m\xc3\xa9\\xFF\\xC2\\x85"},
        SettingsCase{"BadSwitchValue",
                     [](const fs::path& f) { Write(f, "# proxy\n\nPLEXORADIAN_USE_SYSTEM_PROXY = yes\n"); },
                     ":3: PLEXORADIAN_USE_SYSTEM_PROXY must be 0 or 1, not \"yes\""}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// An installed shell's bundle directory isn't the user's to write: the
// record goes to the user's state directory then.
TEST(SettingsFailureLog, GoesToTheStateDirectoryWhenTheBundlesLogCantBeWritten) {
  fs::create_directories(kUserFile.parent_path());
  Write(kUserFile, "PLEXORADIAN_IGNORE_CERT_ERRORS=true\n");
  fs::remove_all(kStateLog.parent_path());
  const Bundle bundle;
  fs::create_directory(bundle.dir() / "error.log");  // can't be appended to
  const Finished run = RunToEnd(bundle.executable(), {});
  const std::string line =
      kUserFile.string() + ":1: PLEXORADIAN_IGNORE_CERT_ERRORS must be 0 or 1, not \"true\"";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Plexoradian: " + line + "\n");
  const std::vector<std::string> records = LogRecords(ReadFile(kStateLog));
  ASSERT_EQ(records.size(), 1U);
  EXPECT_THAT(records[0], HasSubstr("] " + line + "\n"));
  fs::remove_all("/tmp/plexo-test-config");
  fs::remove_all("/tmp/plexo-test-state");
}

std::string Xdotool(const std::string& display, const QStringList& arguments) {
  QProcess tool;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", QString::fromStdString(display));
  tool.setProcessEnvironment(environment);
  tool.start("xdotool", arguments);
  tool.waitForFinished(10000);
  return tool.readAllStandardOutput().trimmed().toStdString();
}

// With a display the line is also shown in a box; closing it ends the start.
TEST(SettingsFailureBox, ShowsTheLineInAMessageBoxUntilClosed) {
  fs::create_directories(kUserFile.parent_path());
  Write(kUserFile, "PLEXORADIAN_SERVER_HOST\n");
  const PrivateDisplay display;
  const Bundle bundle;
  // A session's private runtime directory, as every desktop gives one.
  const fs::path runtime = "/tmp/plexo-test-runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  QProcess shell;
  shell.setProcessEnvironment(
      ShellEnvironment({{"DISPLAY", display.name()}, {"XDG_RUNTIME_DIR", runtime.string()}}));
  shell.start(QString::fromStdString(bundle.executable().string()), {});
  ASSERT_TRUE(shell.waitForStarted(10000));

  std::string window;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (window.empty() && std::chrono::steady_clock::now() < deadline &&
         shell.state() == QProcess::Running) {
    window = Xdotool(display.name(), {"search", "--onlyvisible", "--name", "^Plexoradian$"});
    if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(window.empty()) << "no box; the shell "
                               << (shell.state() == QProcess::Running ? "runs" : "ended") << ": "
                               << shell.readAllStandardError().toStdString();
  // The run waits on the box: still running until it is closed.
  EXPECT_FALSE(shell.waitForFinished(500));
  (void)Xdotool(display.name(), {"windowfocus", "--sync", QString::fromStdString(window), "key", "Escape"});
  ASSERT_TRUE(shell.waitForFinished(30000));
  EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(shell.exitCode(), 1);
  const std::string line = kUserFile.string() + ":1: not a NAME=value line: PLEXORADIAN_SERVER_HOST";
  EXPECT_EQ(shell.readAllStandardError().toStdString(), "Plexoradian: " + line + "\n");
  EXPECT_THAT(bundle.ErrorLog(), HasSubstr("] " + line + "\n"));
  fs::remove_all("/tmp/plexo-test-config");
  fs::remove_all(runtime);
}

}  // namespace
}  // namespace plexo::testing
