// The real executable and the real hook, each in a process of its own: exit
// status, console output and error log as a user sees them.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include "isolation.h"
#include "platform/chromium/process/sandbox.h"
#include "startup/load.h"

namespace plexo::startup {
namespace {

namespace fs = std::filesystem;

struct Finished {
  int exitCode = -1;
  bool crashed = true;
  std::string out;
};

Finished RunToEnd(const std::string& program, const QStringList& arguments,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(QString::fromStdString(program), arguments);
  Finished finished;
  if (!process.waitForStarted(10000) || !process.waitForFinished(30000)) {
    process.kill();
    process.waitForFinished();
    return finished;
  }
  finished.crashed = process.exitStatus() != QProcess::NormalExit;
  finished.exitCode = process.exitCode();
  finished.out = process.readAllStandardOutput().toStdString();
  return finished;
}

class TempDir {
 public:
  explicit TempDir(const std::string& tag)
      : path_(fs::temp_directory_path() / ("plexo-" + tag + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A stand-in for a running copy: any executable whose file name holds the product word.
class RunningCopy {
 public:
  explicit RunningCopy(const fs::path& dir) {
    const fs::path copy = dir / "PlexoradianDummy";
    fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
    process_.start(QString::fromStdString(copy.string()), {"30"});
    started_ = process_.waitForStarted(10000);
  }
  ~RunningCopy() {
    process_.kill();
    process_.waitForFinished();
  }
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;
  [[nodiscard]] bool started() const { return started_; }

 private:
  QProcess process_;
  bool started_ = false;
};

const std::string kWelcome = std::string(kWelcomeLine) + "\n";

TEST(Executable, RefusedBesideARunningCopy) {
  TempDir dir("refused");
  RunningCopy other(dir.path());
  ASSERT_TRUE(other.started());
  const Finished run = RunToEnd(PLEXO_EXECUTABLE, {});
  EXPECT_FALSE(run.crashed);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, kWelcome + std::string(kRefusalLine) + "\n");
}

// A process of a user other than the starting one, named after the product,
// counts for its own user only. The shell runs as an ordinary user here (as
// root it could read every process's executable link and would never see a
// mere argv[0]); the other user's process names itself with exec -a.
struct OwnerCase {
  const char* what;
  const char* sleeperUser;  // as setpriv takes it
  bool aCopy;               // a copy of sleep named after the product, else exec -a
  bool refused;
};

void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.what; }

class GuardOwner : public ::testing::TestWithParam<OwnerCase> {};

QStringList AsUser(const char* user, const QStringList& command) {
  return QStringList{QStringLiteral("--reuid=") + user, QStringLiteral("--regid=") + user,
                     QStringLiteral("--clear-groups"), QStringLiteral("--")} +
         command;
}

constexpr const char* kShellUser = "4000";
constexpr const char* kNobody = "65534";  // nobody, and nogroup for the group

TEST_P(GuardOwner, OnlyTheUsersOwnCopiesCount) {
  const OwnerCase& c = GetParam();
  TempDir dir("owner");
  fs::permissions(dir.path(), fs::perms::all);
  const plexo::testing::Bundle bundle(/*withSubprocess=*/false);
  const fs::path copy = dir.path() / "Plexoradian";
  fs::copy_file("/bin/sleep", copy);
  QProcess sleeper;
  sleeper.start("setpriv",
                AsUser(c.sleeperUser, c.aCopy ? QStringList{QString::fromStdString(copy.string()), "30"}
                                              : QStringList{"bash", "-c", "exec -a Plexoradian sleep 30"}));
  ASSERT_TRUE(sleeper.waitForStarted(10000));
  // Named once setpriv (and bash) have run exec: argv[0] is the name then.
  const std::string cmdline = "/proc/" + std::to_string(sleeper.processId()) + "/cmdline";
  const auto named = [&] {
    const std::string argv0 = plexo::testing::ReadFile(cmdline).c_str();
    return argv0 == "Plexoradian" || argv0 == copy.string();
  };
  for (int i = 0; i < 1000 && !named(); ++i) ::usleep(10000);
  ASSERT_TRUE(named()) << plexo::testing::ReadFile(cmdline);
  QProcessEnvironment environment = plexo::testing::ShellEnvironment({});
  const Finished run = RunToEnd(
      "setpriv", AsUser(kShellUser, {QString::fromStdString(bundle.executable().string())}), environment);
  sleeper.kill();
  sleeper.waitForFinished();
  EXPECT_FALSE(run.crashed);
  if (c.refused) {
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, kWelcome + std::string(kRefusalLine) + "\n");
  } else {
    EXPECT_EQ(run.out.find(kRefusalLine), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Starting process...\n"), std::string::npos) << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuardOwner,
    ::testing::Values(OwnerCase{"ThisUsersCopy", kShellUser, true, true},
                      OwnerCase{"AnotherUsersProcessNamedAfterTheProduct", kNobody, false, false},
                      OwnerCase{"AnotherUsersCopy", kNobody, true, false}),
    [](const ::testing::TestParamInfo<OwnerCase>& info) { return std::string(info.param.what); });

// Asked while a copy runs, the answer still comes: the question is no start.
TEST(Executable, HelpAndVersionAnswerBeforeWelcomeAndGuard) {
  TempDir dir("usage");
  RunningCopy other(dir.path());
  ASSERT_TRUE(other.started());
  const struct {
    const char* argument;
    std::string start;
  } cases[] = {{"--version", "Plexoradian " PLEXORADIAN_VERSION "\n"},
               {"--help", "Usage: Plexoradian [--help"}};
  for (const auto& c : cases) {
    const Finished run = RunToEnd(PLEXO_EXECUTABLE, {c.argument});
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.substr(0, c.start.size()), c.start) << run.out;
    EXPECT_EQ(run.out.find(kRefusalLine), std::string::npos) << run.out;
  }
}

// Only the first line is the load's: what runs after it is the shell's run.
TEST(Executable, AcceptedCopyStartsWithTheWelcomeLine) {
  QProcess process;
  process.start(QString::fromStdString(PLEXO_EXECUTABLE), {});
  ASSERT_TRUE(process.waitForStarted(10000));
  std::string out;
  while (out.find('\n') == std::string::npos && process.waitForReadyRead(10000)) {
    out += process.readAllStandardOutput().toStdString();
  }
  out += process.readAllStandardOutput().toStdString();
  process.kill();
  process.waitForFinished();
  ASSERT_NE(out.find('\n'), std::string::npos) << out;
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), kWelcome);
  EXPECT_EQ(out.find(kRefusalLine), std::string::npos) << out;
}

struct ChildProcess {
  pid_t pid = 0;
  std::string profile;  // its --user-data-dir
};

// The direct children of a process, with the profile directory each was given.
std::vector<ChildProcess> ChildrenOf(pid_t parent) {
  std::vector<ChildProcess> children;
  std::istringstream list(plexo::testing::ReadFile("/proc/" + std::to_string(parent) + "/task/" +
                                                   std::to_string(parent) + "/children"));
  pid_t pid = 0;
  while (list >> pid) {
    std::istringstream cmdline(plexo::testing::ReadFile("/proc/" + std::to_string(pid) + "/cmdline"));
    ChildProcess child{pid, ""};
    const std::string flag = "--user-data-dir=";
    for (std::string argument; std::getline(cmdline, argument, '\0');) {
      if (argument.rfind(flag, 0) == 0) child.profile = argument.substr(flag.size());
    }
    children.push_back(child);
  }
  return children;
}

// One entry of a process's environment: "(unset)" when it has none,
// "(unreadable)" when the process shows none (Chromium's processes write
// their titles over theirs: what is left has no PATH).
std::string EnvironmentEntry(pid_t pid, const std::string& name) {
  const std::string all = plexo::testing::ReadFile("/proc/" + std::to_string(pid) + "/environ");
  if (all.rfind("PATH=", 0) != 0 && all.find(std::string("\0PATH=", 6)) == std::string::npos)
    return "(unreadable)";
  std::istringstream environ(all);
  for (std::string entry; std::getline(environ, entry, '\0');) {
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
  }
  return "(unset)";
}

bool NothingLeftSoon(const std::vector<pid_t>& helpers) {
  for (int i = 0; i < 250 && !plexo::testing::LeftoverProcesses(helpers).empty(); ++i) ::usleep(20000);
  return plexo::testing::LeftoverProcesses(helpers).empty();
}

struct SessionBusCase {
  const char* name;
  const char* bus;  // the shell's DBUS_SESSION_BUS_ADDRESS; nullptr: unset
};

void PrintTo(const SessionBusCase& c, std::ostream* out) { *out << c.name; }

class ShellRun : public ::testing::TestWithParam<SessionBusCase> {};

// The whole shell on the real engine, as a user starts it and as a session
// manager ends it: the console's lines in order, and SIGTERM is an orderly end
// (status 0, Chromium gone with its profile), not a kill; and no process of
// its tree outlives it. Without a session bus, Chromium would otherwise have
// one started for the display (dbus-launch), which stays after both ended;
// where dbus-launch isn't installed that goes unseen, so Chromium's
// environment is checked too: it has to name some bus, the given one if any.
TEST_P(ShellRun, RunsTheShellAndEndsInOrderOnSigtermWithNothingLeft) {
  const testing::PrivateDisplay display;
  QProcess process;
  // Home, settings and state of the run's own: those of whoever runs the
  // tests are shared with every shell they run meanwhile (Chromium's crash
  // database in ~/.config/chromium among them) and with their settings file.
  testing::Environment extra = {{"DISPLAY", display.name()}, {"PLEXORADIAN_SERVER_HOST", "localhost"}};
  if (GetParam().bus != nullptr) extra["DBUS_SESSION_BUS_ADDRESS"] = GetParam().bus;
  process.setProcessEnvironment(testing::ShellEnvironment(extra));
  process.start(QString::fromStdString(PLEXO_EXECUTABLE), {});
  ASSERT_TRUE(process.waitForStarted(10000));
  std::string out;
  while (out.find("loading GUI...\n") == std::string::npos && process.waitForReadyRead(30000)) {
    out += process.readAllStandardOutput().toStdString();
  }
  const std::vector<ChildProcess> children = ChildrenOf(static_cast<pid_t>(process.processId()));
  ASSERT_FALSE(children.empty()) << "no Chromium started";
  // Read from the processes Chromium started (its crash handlers): its own
  // processes don't show theirs.
  std::vector<pid_t> besides = display.Helpers();
  besides.push_back(static_cast<pid_t>(process.processId()));
  int read = 0;
  for (const std::string& other : plexo::testing::LeftoverProcesses(besides)) {
    const pid_t pid = std::stoi(other);
    const std::string bus = EnvironmentEntry(pid, "DBUS_SESSION_BUS_ADDRESS");
    if (bus == "(unreadable)") continue;
    ++read;
    if (GetParam().bus != nullptr) {
      EXPECT_EQ(bus, GetParam().bus) << other << ": the session bus given is Chromium's";
    } else {
      EXPECT_NE(bus, "(unset)") << other << ": may start a session bus of its own";
      EXPECT_NE(bus, "") << other;
    }
  }
  EXPECT_GT(read, 0) << "no environment of Chromium's read";
  process.terminate();
  ASSERT_TRUE(process.waitForFinished(30000)) << out;
  out += process.readAllStandardOutput().toStdString();
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  // As root Chromium runs without its sandbox, and the shell says so.
  const std::string sandboxOff = ::geteuid() == 0 ? std::string(chromium::kSandboxOffNotice) + "\n" : "";
  EXPECT_EQ(out, kWelcome + "Starting process...\n" + sandboxOff + "loading app...\nloading GUI...\n");
  for (const ChildProcess& chromium : children) {
    EXPECT_NE(::kill(chromium.pid, 0), 0) << "Chromium " << chromium.pid << " outlived the shell";
    EXPECT_FALSE(fs::exists(chromium.profile)) << chromium.profile;
  }
  EXPECT_TRUE(NothingLeftSoon(display.Helpers()))
      << ::testing::PrintToString(plexo::testing::LeftoverProcesses(display.Helpers()));
}

INSTANTIATE_TEST_SUITE_P(Executable, ShellRun,
                         ::testing::Values(SessionBusCase{"NoSessionBus", nullptr},
                                           SessionBusCase{"SessionBusGiven",
                                                          "unix:path=/tmp/plexo-test-no-bus"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct HookCase {
  const char* mode;
  const char* message;
};

void PrintTo(const HookCase& c, std::ostream* out) { *out << c.mode; }

class HookProcess : public ::testing::TestWithParam<HookCase> {};

TEST_P(HookProcess, UncaughtErrorEndsInTheHook) {
  TempDir bundle(std::string("hook-") + GetParam().mode);
  const std::string line = std::string("std::runtime_error: ") + GetParam().message + "\n";
  for (int run = 1; run <= 2; ++run) {
    const Finished finished =
        RunToEnd(PLEXO_HOOK_CHILD, {GetParam().mode, QString::fromStdString(bundle.path())});
    EXPECT_FALSE(finished.crashed);
    EXPECT_EQ(finished.exitCode, 1);
    EXPECT_NE(finished.out.find(line), std::string::npos) << finished.out;
    EXPECT_EQ(finished.out.substr(0, 1), "\n");
  }
  const std::string log = plexo::testing::ReadFile(bundle.path() / "error.log");
  std::size_t records = 0;
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++records;
  EXPECT_EQ(records, 2U) << log;
  EXPECT_EQ(log.substr(0, 2), "\n[");
}

INSTANTIATE_TEST_SUITE_P(Modes, HookProcess,
                         ::testing::Values(HookCase{"main", "thrown in main"},
                                           HookCase{"slot", "thrown in slot"},
                                           HookCase{"terminate", "thrown in terminate"}),
                         [](const ::testing::TestParamInfo<HookCase>& info) {
                           return std::string(info.param.mode);
                         });

// The record of a shell whose bundle directory can't take it lands in the
// user's state directory ($XDG_STATE_HOME), and the console says so.
TEST(HookProcessLog, MissingBundleDirectoryWarnsLogsToTheStateDirectoryAndEndsWithOne) {
  TempDir dir("hook-missing");
  const std::string missing = (dir.path() / "missing").string();
  const std::string stateLog = (dir.path() / "state/plexoradian/error.log").string();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_STATE_HOME", QString::fromStdString((dir.path() / "state").string()));
  const Finished finished =
      RunToEnd(PLEXO_HOOK_CHILD, {"main", QString::fromStdString(missing), "caf\u00e9"}, environment);
  EXPECT_FALSE(finished.crashed);
  EXPECT_EQ(finished.exitCode, 1);
  const std::string warning = "cefpython: WARNING: failed writing to error file: " + missing +
                              "/error.log\ncefpython: error written to " + stateLog + " instead\n";
  EXPECT_EQ(finished.out.substr(0, warning.size()), warning) << finished.out;
  EXPECT_NE(plexo::testing::ReadFile(stateLog).find("\nstd::runtime_error: caf\u00e9\n"), std::string::npos)
      << plexo::testing::ReadFile(stateLog);
  const std::string last = "\nstd::runtime_error: caf?\n\n\n";
  ASSERT_GE(finished.out.size(), last.size());
  EXPECT_EQ(finished.out.substr(finished.out.size() - last.size()), last) << finished.out;
}

}  // namespace
}  // namespace plexo::startup
