#pragma once

// The real executable as a user starts it, in namespaces of the test's own:
// a private process list (the single-instance guard sees only this test's
// processes), a private loopback and a private /tmp (the profile
// directories and displays of other test runs are out of sight).

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QProcess>

namespace plexo::testing {

// First thing in main: runs the program again under unshare(1) with new pid,
// network and mount namespaces; inside, /tmp is a fresh tmpfs and the
// loopback is up. Returns (inside) or ends the process (outside).
void EnterPrivateNamespaces(int argc, char** argv);

// A bundle directory of its own: a copy of the executable (the bundle
// directory is the one the executable lies in) and, unless left out, the
// subprocess link to Chromium. Its error log is the test's alone.
class Bundle {
 public:
  explicit Bundle(bool withSubprocess = true);
  ~Bundle();
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
  [[nodiscard]] std::filesystem::path executable() const { return dir_ / "Plexoradian"; }
  [[nodiscard]] std::string ErrorLog() const;

 private:
  std::filesystem::path dir_;
};

using Environment = std::map<std::string, std::string>;

// The executable's environment: the test's own without display, platform or
// deployment settings, plus the given entries.
[[nodiscard]] QProcessEnvironment ShellEnvironment(const Environment& extra);

struct Finished {
  bool crashed = true;  // ended by a signal, or never ended
  int status = -1;
  std::string out;
  std::string err;
};

[[nodiscard]] Finished RunToEnd(const std::filesystem::path& program, const Environment& extra);
// The same for a command and an environment of the caller's.
[[nodiscard]] Finished RunToEnd(const QString& program, const QStringList& arguments,
                                const QProcessEnvironment& environment);

// A started shell, ended with SIGKILL when the object goes. arguments, when
// given, start the program through another (such as unshare).
class RunningShell {
 public:
  RunningShell(const std::filesystem::path& program, const Environment& extra,
               const std::vector<std::string>& arguments = {});
  ~RunningShell();
  RunningShell(const RunningShell&) = delete;
  RunningShell& operator=(const RunningShell&) = delete;

  // True once the console shows the line (the main window is up after "loading GUI...").
  bool WaitForLine(const std::string& line);
  void Kill();
  [[nodiscard]] const std::string& out() const { return out_; }

 private:
  QProcess process_;
  std::string out_;
};

// An Xvfb server in the test's namespaces; its name for DISPLAY. With a
// window manager on it when PLEXO_TEST_WM names one (none, openbox, xfwm4,
// mutter, kwin): managers reparent, frame, place and focus windows, which a
// bare server never does, and the shell has to hold up under each of them.
// PLEXO_TEST_WM=weston: a Wayland session instead, weston in a window on the
// Xvfb (its X11 backend: its headless one has no seat, so nothing could be
// typed), and DISPLAY names weston's XWayland, whose manager is weston's.
// The manager is up (its _NET_SUPPORTING_WM_CHECK window named) before the
// constructor returns, or the constructor throws with the manager's output.
class PrivateDisplay {
 public:
  PrivateDisplay();
  explicit PrivateDisplay(const std::string& manager);
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  [[nodiscard]] const std::string& name() const { return name_; }
  // Where the screen is seen: the display itself, or under weston the Xvfb
  // that weston's output window is shown on (XWayland's root is rootless:
  // its pixels are not what weston shows).
  [[nodiscard]] const std::string& screenName() const { return screenName_; }
  [[nodiscard]] pid_t pid() const { return static_cast<pid_t>(server_.processId()); }
  // "none" or the manager's name as PLEXO_TEST_WM gave it.
  [[nodiscard]] const std::string& manager() const { return manager_; }
  // The display server and every process of the manager's session (its dbus
  // session among them): not the shell's leftovers.
  [[nodiscard]] std::vector<pid_t> Helpers() const;
  // What the manager wrote on its standard output and error so far.
  [[nodiscard]] std::string ManagerLog() const;

 private:
  void StartManager();
  void EndManager();

  QProcess server_;
  std::string name_;
  std::string screenName_;
  std::string manager_;
  QProcess managerProcess_;
  std::filesystem::path managerDir_;
};

// The manager PLEXO_TEST_WM names: "none" when unset or empty.
[[nodiscard]] std::string WindowManagerOfTheRun();

// Processes of this namespace that still run, other than the test itself,
// the namespace's init and the given ones (helpers such as the display server); as "pid name".
// The whole file, read with plain system calls: a /proc file of a process that
// ends meanwhile reads as what was read by then (a file stream would throw).
[[nodiscard]] std::string ReadFile(const std::filesystem::path& file);

// Whether done() held within a minute, asked every 20 ms: for what a test
// can only poll (processes, files), with no event loop of its own to wait in.
[[nodiscard]] bool WaitUntil(const std::function<bool()>& done);

[[nodiscard]] std::vector<std::string> LeftoverProcesses(const std::vector<pid_t>& besides = {});
// The processes below ancestor in the process tree (children, theirs, ...),
// as read from /proc at the call.
[[nodiscard]] std::vector<long> DescendantsOf(pid_t ancestor);
// Chromium profile directories in /tmp.
[[nodiscard]] std::vector<std::string> ProfileDirectories();
// The records in an error log: each starts "\n[YYYY-MM-DD HH:MM:SS] ".
[[nodiscard]] std::vector<std::string> LogRecords(const std::string& log);
// Those of them that tell of an error: not the note a shell run as root
// writes at each start, that Chromium's sandbox is off.
[[nodiscard]] std::vector<std::string> ErrorRecords(const std::string& log);
// Every file and folder under a directory, as paths relative to it.
[[nodiscard]] std::set<std::string> EntriesUnder(const std::filesystem::path& root);

}  // namespace plexo::testing
