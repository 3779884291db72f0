#include "isolation.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>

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
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM", "XAUTHORITY",
        "PLEXORADIAN_SERVER_HOST", "PLEXORADIAN_IGNORE_CERT_ERRORS", "PLEXORADIAN_CA_FILE",
        "PLEXORADIAN_MARKER_HEADER_NAME", "PLEXORADIAN_MARKER_HEADER_VALUE", "PLEXORADIAN_USE_SYSTEM_PROXY",
        "https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", kInsideMark}) {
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
  QProcess process;
  process.setProcessEnvironment(ShellEnvironment(extra));
  process.start(QString::fromStdString(program.string()), {});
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

PrivateDisplay::PrivateDisplay() {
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
}

PrivateDisplay::~PrivateDisplay() {
  server_.terminate();
  if (!server_.waitForFinished(kRunMs)) server_.kill();
  server_.waitForFinished();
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

}  // namespace plexo::testing
