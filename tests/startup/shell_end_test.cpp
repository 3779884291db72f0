// However the shell ends, as root and as a normal user (Chromium's sandbox
// on), nothing of the shell's or Chromium's stays: no folder or file in
// /tmp, nothing in the user's own Chromium or cache folders, no process.
// The user has no XDG_RUNTIME_DIR, as in a plain login on a console or over
// ssh, where Qt would otherwise warn and make /tmp/runtime-<user> itself.

#include <unistd.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "isolation.h"
#include "platform/chromium/process/sandbox.h"

namespace plexo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr uid_t kNormalUser = 4000;

enum class Ending { Sigterm, Sigint, WindowClosed, ChromiumKilled };

struct EndCase {
  const char* name;
  Ending ending;
  bool asNormalUser;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

std::set<std::string> Added(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::set<std::string> added;
  // What was there before is not looked into: a build tree in /tmp (a fresh
  // clone there) is kept in this private /tmp, and other tests write into it
  // meanwhile. What the shell or Chromium leave comes as a new name in /tmp.
  for (const std::string& entry : after) {
    if (!before.contains(entry) && !before.contains(entry.substr(0, entry.find('/')))) added.insert(entry);
  }
  return added;
}

// The window manager's close button, as ICCCM has it: WM_DELETE_WINDOW sent
// to each top-level window of the process that takes it.
bool AskWindowsToClose(const std::string& display, pid_t pid) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return false;
  }
  const auto atom = [&](const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return value;
  };
  const xcb_atom_t protocols = atom("WM_PROTOCOLS");
  const xcb_atom_t deleteWindow = atom("WM_DELETE_WINDOW");
  const xcb_atom_t wmPid = atom("_NET_WM_PID");
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
  int asked = 0;
  if (tree != nullptr) {
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      xcb_get_property_reply_t* owner = xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, children[i], wmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr);
      const bool ours = owner != nullptr && xcb_get_property_value_length(owner) == 4 &&
                        *static_cast<const std::uint32_t*>(xcb_get_property_value(owner)) ==
                            static_cast<std::uint32_t>(pid);
      std::free(owner);
      if (!ours) continue;
      xcb_client_message_event_t event{};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.format = 32;
      event.window = children[i];
      event.type = protocols;
      event.data.data32[0] = deleteWindow;
      event.data.data32[1] = XCB_CURRENT_TIME;
      xcb_send_event(connection, 0, children[i], XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char*>(&event));
      ++asked;
    }
    std::free(tree);
  }
  xcb_flush(connection);
  xcb_disconnect(connection);
  return asked > 0;
}

// Whether this test may run a process as another user: not in the user
// namespace of an unprivileged run, which maps only the caller.
bool CanChangeUser() {
  std::istringstream map(ReadFile("/proc/self/uid_map"));
  long inside = -1;
  long outside = -1;
  long count = 0;
  return (map >> inside >> outside >> count) && count > static_cast<long>(kNormalUser);
}

class ShellEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ShellEnd, LeavesNothingInTmpNorInTheUsersFoldersAndNothingRuns) {
  const EndCase& c = GetParam();
  if (c.asNormalUser && !CanChangeUser()) GTEST_SKIP() << "this run can't start a process as another user";
  const PrivateDisplay display;
  const Bundle bundle;
  const fs::path home = "/tmp/plexo-end-home";
  fs::create_directory(home);
  const uid_t user = c.asNormalUser ? kNormalUser : 0;
  ASSERT_EQ(::chown(home.c_str(), user, user), 0);
  const std::set<std::string> tmpBefore = EntriesUnder("/tmp");

  const QProcessEnvironment environment =
      ShellEnvironment({{"DISPLAY", display.name()},
                        {"HOME", home.string()},
                        {"XDG_CONFIG_HOME", (home / ".config").string()},
                        {"XDG_STATE_HOME", (home / ".local/state").string()}});
  QProcess shell;
  shell.setProcessEnvironment(environment);
  const std::string id = std::to_string(user);
  const QString executable = QString::fromStdString(bundle.executable().string());
  // Root is the test's own user (or, in an unprivileged run, its namespace's
  // root, which may not change its groups).
  if (c.asNormalUser) {
    shell.start("setpriv", {QString::fromStdString("--reuid=" + id), QString::fromStdString("--regid=" + id),
                            "--clear-groups", "--", executable});
  } else {
    shell.start(executable, {});
  }
  ASSERT_TRUE(shell.waitForStarted(10000));
  std::string out;
  ASSERT_TRUE(WaitUntil([&] {
    shell.waitForReadyRead(100);
    out += shell.readAllStandardOutput().toStdString();
    return out.find("loading GUI...\n") != std::string::npos || shell.state() == QProcess::NotRunning;
  })) << out;
  ASSERT_THAT(out, HasSubstr("loading GUI...\n"));
  const auto pid = static_cast<pid_t>(shell.processId());

  switch (c.ending) {
    case Ending::Sigterm:
      ::kill(pid, SIGTERM);
      break;
    case Ending::Sigint:
      ::kill(pid, SIGINT);
      break;
    case Ending::WindowClosed:
      ASSERT_TRUE(AskWindowsToClose(display.name(), pid)) << "no window of the shell";
      break;
    case Ending::ChromiumKilled: {
      std::istringstream children(
          ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
      pid_t browser = 0;
      ASSERT_TRUE(children >> browser) << "no Chromium started";
      ::kill(browser, SIGKILL);
      break;
    }
  }
  ASSERT_TRUE(shell.waitForFinished(60000)) << out;
  out += shell.readAllStandardOutput().toStdString();
  const std::string err = shell.readAllStandardError().toStdString();
  std::vector<pid_t> helpers = display.Helpers();
  EXPECT_TRUE(WaitUntil([&] { return LeftoverProcesses(helpers).empty(); }))
      << ::testing::PrintToString(LeftoverProcesses(helpers));

  EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit) << out << err;
  if (c.ending == Ending::ChromiumKilled) {
    // An error the shell reports (Chromium gone under it) in its usual way.
    EXPECT_EQ(shell.exitCode(), 1) << out << err;
  } else {
    EXPECT_EQ(shell.exitCode(), 0) << out << err;
    // As root Chromium runs without its sandbox, and the shell says so.
    const std::string sandboxOff = c.asNormalUser ? "" : std::string(chromium::kSandboxOffNotice) + "\n";
    EXPECT_EQ(out, "Plexoradian desktop shell, (c) 2026 Plexoradian\nStarting process...\n" + sandboxOff +
                       "loading app...\nloading GUI...\n");
    // And once in the error log, the bundle's (root may write there).
    EXPECT_THAT(LogRecords(bundle.ErrorLog()), ::testing::SizeIs(c.asNormalUser ? 0 : 1))
        << bundle.ErrorLog();
    EXPECT_THAT(ErrorRecords(bundle.ErrorLog()), IsEmpty());
  }
  EXPECT_THAT(err, Not(HasSubstr("QStandardPaths"))) << "Qt looked for a runtime directory of its own";
  EXPECT_THAT(err, Not(HasSubstr("can't bring this window forward")));
  std::set<std::string> tmpAfter = EntriesUnder("/tmp");
  for (auto it = tmpAfter.begin(); it != tmpAfter.end();) {  // the test's own
    const bool own =
        it->rfind(home.filename().string(), 0) == 0 || it->rfind(bundle.dir().filename().string(), 0) == 0;
    it = own ? tmpAfter.erase(it) : std::next(it);
  }
  EXPECT_THAT(Added(tmpBefore, tmpAfter), IsEmpty()) << "left in /tmp";
  // The error record of the Chromium-killed case goes to the state
  // directory when the bundle can't take it; nothing else is the shell's
  // to write into the home folder on a run without a download.
  std::set<std::string> inHome = EntriesUnder(home);
  if (c.ending == Ending::ChromiumKilled) {
    for (const char* record :
         {".local", ".local/state", ".local/state/plexoradian", ".local/state/plexoradian/error.log"}) {
      inHome.erase(record);
    }
  }
  EXPECT_THAT(inHome, IsEmpty()) << "written into the user's own folders";
  fs::remove_all(home);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ShellEnd,
    ::testing::Values(EndCase{"SigtermAsRoot", Ending::Sigterm, false},
                      EndCase{"SigtermAsANormalUser", Ending::Sigterm, true},
                      EndCase{"SigintAsRoot", Ending::Sigint, false},
                      EndCase{"SigintAsANormalUser", Ending::Sigint, true},
                      EndCase{"WindowClosedAsRoot", Ending::WindowClosed, false},
                      EndCase{"WindowClosedAsANormalUser", Ending::WindowClosed, true},
                      EndCase{"ChromiumKilledAsRoot", Ending::ChromiumKilled, false},
                      EndCase{"ChromiumKilledAsANormalUser", Ending::ChromiumKilled, true}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// A machine where Chromium's sandbox has nothing to stand on: no user
// namespace can be made (their number is capped at the one the shell's user
// runs in) and no setuid helper is installed. Chromium ends at once; the
// shell says why in one line, quoting Chromium, in the error log too, and
// in a box (a start from the menu has no console), instead of a traceback
// or a window that stays white.
TEST(SandboxCantStart, SaidInOneLineQuotingChromiumAndInTheErrorLogWithNothingLeft) {
  const PrivateDisplay display;
  const Bundle bundle;
  const std::set<std::string> tmpBefore = EntriesUnder("/tmp");
  QProcess shell;
  shell.setProcessEnvironment(ShellEnvironment({{"DISPLAY", display.name()}}));
  const std::string nested = "echo 1 >/proc/sys/user/max_user_namespaces && exec unshare --user --map-user=" +
                             std::to_string(kNormalUser) + " --map-group=" + std::to_string(kNormalUser) +
                             " -- " + bundle.executable().string();
  shell.start("unshare", {"--user", "--map-root-user", "--", "sh", "-c", QString::fromStdString(nested)});
  ASSERT_TRUE(shell.waitForStarted(10000));
  // The box, once it is up; closing it ends the start.
  const auto pid = static_cast<pid_t>(shell.processId());
  EXPECT_TRUE(WaitUntil(
      [&] { return AskWindowsToClose(display.name(), pid) || shell.state() == QProcess::NotRunning; }));
  ASSERT_TRUE(shell.waitForFinished(60000));
  const std::string out = shell.readAllStandardOutput().toStdString();
  const std::string err = shell.readAllStandardError().toStdString();

  EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(shell.exitCode(), 1) << out << err;
  EXPECT_EQ(out, "Plexoradian desktop shell, (c) 2026 Plexoradian\nStarting process...\n");
  const std::string line =
      "Chromium's sandbox can't start on this machine; Chromium says: No usable sandbox!";
  EXPECT_EQ(err.rfind("Plexoradian: " + line, 0), 0U) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  const std::vector<std::string> records = LogRecords(bundle.ErrorLog());
  ASSERT_EQ(records.size(), 1U) << bundle.ErrorLog();
  EXPECT_THAT(records[0], HasSubstr("] " + line));
  EXPECT_TRUE(WaitUntil([&] { return LeftoverProcesses(display.Helpers()).empty(); }))
      << ::testing::PrintToString(LeftoverProcesses(display.Helpers()));
  std::set<std::string> tmpAfter = EntriesUnder("/tmp");
  std::erase_if(tmpAfter, [&](const std::string& entry) {
    return entry.rfind(bundle.dir().filename().string(), 0) == 0 || entry.rfind("plexo-test-", 0) == 0;
  });
  EXPECT_THAT(Added(tmpBefore, tmpAfter), IsEmpty()) << "left in /tmp";
}

}  // namespace
}  // namespace plexo::testing
