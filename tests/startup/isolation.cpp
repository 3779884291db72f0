#include "isolation.h"

#include "platform/chromium/process/sandbox.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace plexo::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInsideMark = "PLEXO_TEST_IN_PRIVATE_NAMESPACES";
constexpr int kStartMs = 10000;
constexpr int kRunMs = 60000;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "cannot isolate the test: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

void LoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) Fail("SIOCGIFFLAGS lo");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) Fail("SIOCSIFFLAGS lo");
  ::close(fd);
}

std::string Executable() { return PLEXO_EXECUTABLE; }

// The name in /tmp that path lies under, if it does.
std::optional<std::string> TmpEntry(const fs::path& path) {
  const fs::path absolute = fs::weakly_canonical(path);
  auto part = absolute.begin();
  if (part == absolute.end() || *part != "/" || ++part == absolute.end() || *part != "tmp" ||
      ++part == absolute.end()) {
    return std::nullopt;
  }
  return part->string();
}

}  // namespace

// Plain reads: a /proc file of a process that ends meanwhile fails to read
// (ESRCH), which a file stream reports by throwing. What was read is kept.
std::string ReadFile(const fs::path& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

void EnterPrivateNamespaces(int argc, char** argv) {
  if (std::getenv(kInsideMark) == nullptr) {
    ::setenv(kInsideMark, "1", 1);
    std::vector<char*> command = {const_cast<char*>("unshare"), const_cast<char*>("--pid"),
                                  const_cast<char*>("--fork"),  const_cast<char*>("--mount-proc"),
                                  const_cast<char*>("--net"),   const_cast<char*>("--kill-child")};
    // Without root, a user namespace gives the rights the others need.
    if (::geteuid() != 0) command.insert(command.begin() + 1, const_cast<char*>("--map-root-user"));
    for (int i = 0; i < argc; ++i) command.push_back(argv[i]);
    command.push_back(nullptr);
    ::execvp("unshare", command.data());
    Fail("unshare (the tests need root or user namespaces)");
  }
  // The test program goes without a session bus, as the shell does when
  // given none: otherwise Qt's D-Bus library would have dbus-launch start a
  // bus for the display, a process no test started. The shell's environment
  // leaves the variable out (ShellEnvironment), so each test says its own.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  // unshare made the mounts private: this /tmp is the test's alone, but for
  // the tree the build lies in when that is in /tmp (a fresh clone there).
  std::set<std::string> keep;
  for (const fs::path& path :
       {fs::path(Executable()), fs::read_symlink("/proc/self/exe"), fs::current_path()}) {
    if (std::optional<std::string> entry = TmpEntry(path)) keep.insert(*entry);
  }
  const int outer = ::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (outer < 0) Fail("open /tmp");
  if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) Fail("mount /tmp");
  // Xvfb compiles its keymap into this shared directory under a fixed name:
  // servers starting at once in other tests overwrite each other's file and
  // fail ("Failed to activate virtual core keyboard").
  if (fs::is_directory("/var/lib/xkb") &&
      ::mount("tmpfs", "/var/lib/xkb", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    Fail("mount /var/lib/xkb");
  }
  for (const std::string& entry : keep) {
    const std::string target = "/tmp/" + entry;
    // The old /tmp is still reachable through the descriptor opened before.
    const std::string source = "/proc/self/fd/" + std::to_string(outer) + "/" + entry;
    if (::mkdir(target.c_str(), 0755) != 0 ||
        ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      Fail("bind " + target);
    }
  }
  ::close(outer);
  LoopbackUp();
  ::unsetenv("TMPDIR");
  // This process is the namespace's init: every orphan (a browser whose shell
  // was killed, the shell under a killed unshare) becomes its child. It only
  // reaps them, so no ended process lingers as a zombie that the guard would
  // count, and the tests run in its child, where no stray reaping can take a
  // status their QProcess waits for.
  const pid_t tests = ::fork();
  if (tests < 0) Fail("fork");
  if (tests == 0) return;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, 0);
    if (ended == tests) std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    if (ended < 0 && errno != EINTR) std::_Exit(2);
  }
}

Bundle::Bundle(bool withSubprocess) {
  static int count = 0;
  dir_ = fs::path("/tmp") / ("bundle-" + std::to_string(++count));
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  fs::copy_file(Executable(), executable());
  if (withSubprocess) {
    const fs::path link = fs::path(Executable()).parent_path() / "subprocess.exe";
    fs::create_symlink(fs::read_symlink(link), dir_ / "subprocess.exe");
  }
}

Bundle::~Bundle() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string Bundle::ErrorLog() const { return ReadFile(dir_ / "error.log"); }

QProcessEnvironment ShellEnvironment(const Environment& extra) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM", "XAUTHORITY",
                           "PLEXORADIAN_SERVER_HOST", "PLEXORADIAN_IGNORE_CERT_ERRORS", "PLEXORADIAN_CA_FILE",
                           "PLEXORADIAN_MARKER_HEADER_NAME", "PLEXORADIAN_MARKER_HEADER_VALUE",
                           "PLEXORADIAN_USE_SYSTEM_PROXY", "DBUS_SESSION_BUS_ADDRESS",
                           // A runtime directory only where a test gives
                           // one: without, the shell makes its own.
                           "XDG_RUNTIME_DIR", "PLEXORADIAN_MAX_BODY_MIB", "https_proxy", "HTTPS_PROXY",
                           "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", kInsideMark}) {
    environment.remove(name);
  }
  // The user's settings file and state directory of this run alone (in the
  // private /tmp), never those of whoever runs the tests.
  environment.insert("XDG_CONFIG_HOME", "/tmp/plexo-test-config");
  environment.insert("XDG_STATE_HOME", "/tmp/plexo-test-state");
  // Downloads, and whatever else lands under home, stay in it too.
  environment.insert("HOME", "/tmp/plexo-test-home");
  for (const auto& [name, value] : extra) {
    environment.insert(QString::fromStdString(name), QString::fromStdString(value));
  }
  return environment;
}

Finished RunToEnd(const fs::path& program, const Environment& extra) {
  return RunToEnd(QString::fromStdString(program.string()), {}, ShellEnvironment(extra));
}

Finished RunToEnd(const QString& program, const QStringList& arguments,
                  const QProcessEnvironment& environment) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  Finished finished;
  if (!process.waitForStarted(kStartMs) || !process.waitForFinished(kRunMs)) {
    process.kill();
    process.waitForFinished();
    finished.err = "did not end in time";
    return finished;
  }
  finished.crashed = process.exitStatus() != QProcess::NormalExit;
  finished.status = process.exitCode();
  finished.out = process.readAllStandardOutput().toStdString();
  finished.err = process.readAllStandardError().toStdString();
  return finished;
}

RunningShell::RunningShell(const fs::path& program, const Environment& extra,
                           const std::vector<std::string>& arguments) {
  process_.setProcessEnvironment(ShellEnvironment(extra));
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QStringList list;
  for (const std::string& argument : arguments) list.push_back(QString::fromStdString(argument));
  process_.start(QString::fromStdString(program.string()), list);
  process_.waitForStarted(kStartMs);
}

RunningShell::~RunningShell() { Kill(); }

bool RunningShell::WaitForLine(const std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunMs);
  while (out_.find(line + "\n") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!process_.waitForReadyRead(1000) && process_.state() == QProcess::NotRunning) return false;
    out_ += process_.readAllStandardOutput().toStdString();
  }
  return true;
}

void RunningShell::Kill() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  process_.waitForFinished(kRunMs);
}

std::string WindowManagerOfTheRun() {
  const char* named = std::getenv("PLEXO_TEST_WM");
  return named == nullptr || named[0] == '\0' ? std::string("none") : std::string(named);
}

PrivateDisplay::PrivateDisplay() : PrivateDisplay(WindowManagerOfTheRun()) {}

PrivateDisplay::PrivateDisplay(const std::string& manager) : manager_(manager) {
  // -displayfd: Xvfb takes a free display number and names it on its output.
  // -noreset: without it the server resets when its last client leaves, and
  // refuses connections meanwhile (the shell's display check is such a client).
  server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunMs);
  while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline &&
         server_.state() != QProcess::NotRunning) {
    server_.waitForReadyRead(1000);
    out += server_.readAllStandardOutput().toStdString();
  }
  if (out.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
  name_ = ":" + out.substr(0, out.find('\n'));
  screenName_ = name_;
  if (manager_ == "none") return;
  try {
    StartManager();
  } catch (...) {
    EndManager();
    server_.kill();
    server_.waitForFinished();
    throw;
  }
}

PrivateDisplay::~PrivateDisplay() {
  // The manager first, while its display still answers: it ends as asked,
  // not on a lost connection in the middle of something.
  EndManager();
  server_.terminate();
  if (!server_.waitForFinished(kRunMs)) server_.kill();
  server_.waitForFinished();
}

namespace {

// How each manager is started as its users run it on X11. xfwm4, mutter and
// KWin read their settings over a session bus (xfwm4 ends without one):
// each gets a bus of its own, which ends with it.
QStringList ManagerCommand(const std::string& manager) {
  if (manager == "openbox") return {"openbox", "--sm-disable"};
  if (manager == "xfwm4")
    return {"dbus-run-session", "--", "xfwm4", "--compositor=on", "--sm-client-disable"};
  if (manager == "mutter") return {"dbus-run-session", "--", "mutter", "--x11", "--replace"};
  if (manager == "kwin") return {"dbus-run-session", "--", "kwin_x11", "--replace"};
  // No idle time: a locked screen would take the keyboard.
  if (manager == "weston") {
    return {"weston",        "--backend=x11-backend.so",
            "--use-pixman",  "--width=1280",
            "--height=800",  "--xwayland",
            "--idle-time=0", "--socket=plexo-test"};
  }
  throw std::runtime_error(
      "PLEXO_TEST_WM=" + manager +
      " names no window manager the tests know (none, openbox, xfwm4, mutter, kwin, weston)");
}

// The X display weston's XWayland listens on, once weston's log names it
// (weston takes the first free number): ":N", or nothing yet.
std::optional<std::string> XWaylandDisplay(const fs::path& log) {
  static const std::regex kListening(R"(xserver listening on display (:\d+))");
  const std::string text = ReadFile(log);
  std::smatch m;
  if (!std::regex_search(text, m, kListening)) return std::nullopt;
  return m[1].str();
}

// A property of window as bytes, or nothing; errors (a window that went)
// come back as replies, never as a fault of the test.
std::optional<std::string> Property(xcb_connection_t* connection, xcb_window_t window, const char* name) {
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr);
  if (atom == nullptr) return std::nullopt;
  const xcb_atom_t property = atom->atom;
  std::free(atom);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
      nullptr);
  if (reply == nullptr) return std::nullopt;
  std::optional<std::string> value;
  if (reply->type != XCB_NONE) {
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
    value = std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  }
  std::free(reply);
  return value;
}

// The manager is up once the root names its check window and that window
// carries the manager's name (EWMH): before that it may still be taking
// over the screen, and windows mapped then are met by no manager at all.
bool ManagerIsUp(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  bool up = false;
  if (xcb_connection_has_error(connection) == 0) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const std::optional<std::string> check = Property(connection, root, "_NET_SUPPORTING_WM_CHECK");
    if (check && check->size() == sizeof(xcb_window_t)) {
      xcb_window_t window = 0;
      std::memcpy(&window, check->data(), sizeof window);
      const std::optional<std::string> name = Property(connection, window, "_NET_WM_NAME");
      up = name && !name->empty();
    }
  }
  xcb_disconnect(connection);
  return up;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<long> DescendantsOf(pid_t ancestor) {
  std::map<long, long> parents;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(entry.path() / "stat");
    const auto close = stat.rfind(')');  // "pid (comm) state ppid ...": comm may hold anything
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    if (fields >> state >> parent) parents[std::stol(name)] = parent;
  }
  std::vector<long> descendants;
  for (const auto& [pid, parent] : parents) {
    long up = parent;
    // Bounded: a pid reused meanwhile could make the table a loop.
    for (int depth = 0; depth < 64 && up > 1 && up != ancestor; ++depth) {
      const auto found = parents.find(up);
      up = found != parents.end() ? found->second : 0;
    }
    if (up == ancestor) descendants.push_back(pid);
  }
  return descendants;
}

namespace {

// Processes of session sid that still run (not zombies). /proc/pid/stat
// reads "pid (comm) state ppid pgrp session ...".
std::vector<pid_t> SessionMembers(pid_t sid) {
  std::vector<pid_t> members;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    long group = 0;
    long session = 0;
    if (!(fields >> state >> parent >> group >> session) || state == "Z") continue;
    if (session == sid) members.push_back(std::stoi(name));
  }
  return members;
}

}  // namespace

void PrivateDisplay::StartManager() {
  QStringList command = ManagerCommand(manager_);
  // Home, runtime and settings directories of its own in the private /tmp:
  // mutter and KWin write there, and need a runtime directory of mode 0700.
  managerDir_ = fs::path("/tmp") / ("plexo-wm" + name_.substr(1));
  fs::remove_all(managerDir_);
  for (const char* sub : {"home", "runtime", "config", "cache", "data"})
    fs::create_directories(managerDir_ / sub);
  fs::permissions(managerDir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "WAYLAND_DISPLAY",
                           "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "XAUTHORITY", kInsideMark}) {
    environment.remove(name);
  }
  const auto dir = [&](const char* sub) { return QString::fromStdString((managerDir_ / sub).string()); };
  environment.insert("DISPLAY", QString::fromStdString(name_));
  environment.insert("HOME", dir("home"));
  environment.insert("XDG_RUNTIME_DIR", dir("runtime"));
  environment.insert("XDG_CONFIG_HOME", dir("config"));
  environment.insert("XDG_CACHE_HOME", dir("cache"));
  environment.insert("XDG_DATA_HOME", dir("data"));
  managerProcess_.setProcessEnvironment(environment);
  managerProcess_.setStandardInputFile(QProcess::nullDevice());
  managerProcess_.setStandardOutputFile(QString::fromStdString((managerDir_ / "manager.log").string()));
  managerProcess_.setProcessChannelMode(QProcess::MergedChannels);
  // A session of its own: everything it starts (its bus, KWin's helpers)
  // is found and ended through it, and no signal meant for the test's
  // group reaches it.
  managerProcess_.setChildProcessModifier([] { ::setsid(); });
  const bool wayland = manager_ == "weston";
  if (wayland) command.push_back(QString::fromStdString("--log=" + (managerDir_ / "weston.log").string()));
  managerProcess_.start(command.front(), command.mid(1));
  if (!managerProcess_.waitForStarted(kStartMs)) {
    throw std::runtime_error("the window manager " + manager_ +
                             " did not start: " + managerProcess_.errorString().toStdString());
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunMs);
  // Under weston the display of the test is its XWayland's, which starts at
  // its first client's connection (ManagerIsUp's, below).
  while (wayland && name_ == screenName_) {
    if (const std::optional<std::string> xwayland = XWaylandDisplay(managerDir_ / "weston.log")) {
      name_ = *xwayland;
      break;
    }
    if (managerProcess_.state() == QProcess::NotRunning || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("weston offered no X display; its output:\n" + ManagerLog());
    }
    managerProcess_.waitForFinished(50);
  }
  while (!ManagerIsUp(name_)) {
    if (managerProcess_.state() == QProcess::NotRunning || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the window manager " + manager_ + " (" + command.join(' ').toStdString() +
                               ") did not come up on " + name_ + "; its output:\n" + ManagerLog());
    }
    managerProcess_.waitForFinished(50);
  }
}

void PrivateDisplay::EndManager() {
  if (managerProcess_.state() == QProcess::NotRunning && managerDir_.empty()) return;
  const pid_t session = static_cast<pid_t>(managerProcess_.processId());
  if (session > 0) {
    // The whole session: the bus and whatever it or the manager started.
    ::kill(-session, SIGTERM);
    if (!managerProcess_.waitForFinished(3000)) ::kill(-session, SIGKILL);
    for (int round = 0; round < 100; ++round) {
      const std::vector<pid_t> left = SessionMembers(session);
      if (left.empty()) break;
      for (const pid_t pid : left) ::kill(pid, SIGKILL);
      ::usleep(20000);
    }
  }
  managerProcess_.waitForFinished(kStartMs);
}

std::vector<pid_t> PrivateDisplay::Helpers() const {
  std::vector<pid_t> helpers = {pid()};
  if (managerProcess_.state() != QProcess::NotRunning) {
    const std::vector<pid_t> session = SessionMembers(static_cast<pid_t>(managerProcess_.processId()));
    helpers.insert(helpers.end(), session.begin(), session.end());
  }
  return helpers;
}

std::string PrivateDisplay::ManagerLog() const {
  if (managerDir_.empty()) return {};
  std::string log = ReadFile(managerDir_ / "manager.log");
  if (fs::exists(managerDir_ / "weston.log")) log += ReadFile(managerDir_ / "weston.log");
  return log;
}

std::vector<std::string> LeftoverProcesses(const std::vector<pid_t>& besides) {
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == 1 || pid == ::getpid() || std::find(besides.begin(), besides.end(), pid) != besides.end())
      continue;
    // "pid (comm) state ...": a zombie has ended, it only waits to be reaped.
    const std::string stat = ReadFile(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    left.push_back(name + " " + stat.substr(stat.find('(') + 1, close - stat.find('(') - 1));
  }
  return left;
}

std::vector<std::string> ProfileDirectories() {
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/tmp")) {
    if (entry.path().filename().string().starts_with("plexo-chromium-")) found.push_back(entry.path());
  }
  return found;
}

std::vector<std::string> LogRecords(const std::string& log) {
  static const std::regex kStart(R"(\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
  std::vector<std::string> records;
  std::vector<std::size_t> starts;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), kStart); it != std::sregex_iterator(); ++it) {
    starts.push_back(static_cast<std::size_t>(it->position()));
  }
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : log.size();
    records.push_back(log.substr(starts[i], end - starts[i]));
  }
  return records;
}

std::vector<std::string> ErrorRecords(const std::string& log) {
  std::vector<std::string> records = LogRecords(log);
  std::erase_if(records, [](const std::string& record) {
    return record.find(std::string("] ") + chromium::kSandboxOffNotice + "\n") != std::string::npos;
  });
  return records;
}

std::set<std::string> EntriesUnder(const fs::path& root) {
  std::set<std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    found.insert(fs::relative(it->path(), root).string());
  }
  return found;
}

}  // namespace plexo::testing
