#include "normal_user.h"

#include <unistd.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>
#include <system_error>

#include <QProcess>

namespace plexo::testing {
namespace {

namespace fs = std::filesystem;

const char* const kRuntimeDir = "/tmp/plexo-test-runtime";
const char* const kReadableDir = "/tmp/plexo-test-shared";

// Whether a /proc/self/{uid,gid}_map line maps id ("inside outside count").
bool Maps(const char* mapFile, unsigned long id) {
  std::ifstream in(mapFile);
  unsigned long inside = 0;
  unsigned long outside = 0;
  unsigned long count = 0;
  while (in >> inside >> outside >> count) {
    if (id >= inside && id - inside < count) return true;
  }
  return false;
}

// dir and everything in it made the user's; dir itself private to it.
void Give(const fs::path& dir) {
  fs::create_directories(dir);
  const auto own = [](const fs::path& path) {
    if (::lchown(path.c_str(), kNormalUid, kNormalGid) != 0) {
      throw std::system_error(errno, std::generic_category(), "chown " + path.string());
    }
  };
  own(dir);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) own(entry.path());
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
}

// The directory ShellEnvironment names in variable.
fs::path Named(const QProcessEnvironment& environment, const char* variable) {
  return environment.value(variable).toStdString();
}

// Lets the user's clients connect to display by their uid (a server
// interpreted "localuser" entry): Xvfb, started without authorization,
// takes any local client, but weston's XWayland only its own user's.
void AllowOnDisplay(const std::string& display) {
  static std::set<std::string> allowed;
  if (allowed.contains(display)) return;
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection) == 0) {
    const std::string address = std::string("localuser") + '\0' + "nobody";
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_change_hosts_checked(connection, XCB_HOST_MODE_INSERT, XCB_FAMILY_SERVER_INTERPRETED,
                                             static_cast<std::uint16_t>(address.size()),
                                             reinterpret_cast<const std::uint8_t*>(address.data())));
    if (error == nullptr) allowed.insert(display);
    std::free(error);
  }
  xcb_disconnect(connection);
}

// PLEXO_TEST_AS_ROOT=1: the shell as root (Chromium without its sandbox).
bool AsRootAsked() {
  const char* asked = std::getenv("PLEXO_TEST_AS_ROOT");
  return asked != nullptr && *asked != '\0';
}

// Chromium's sandbox puts each renderer into a user namespace of its own:
// where the user may make none (a kernel or container that forbids them),
// Chromium can't start for any user but root.
void RequireUserNamespaces() {
  static const bool possible = [] {
    QProcess probe;
    probe.start("setpriv",
                {"--reuid=" + QString::number(kNormalUid), "--regid=" + QString::number(kNormalGid),
                 "--clear-groups", "--", "unshare", "--user", "true"});
    return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
  }();
  if (!possible) {
    throw std::runtime_error("uid " + std::to_string(kNormalUid) +
                             " may make no user namespace here, so Chromium's sandbox can't start for a "
                             "normal user; PLEXO_TEST_AS_ROOT=1 runs the shell as root, without it");
  }
}

}  // namespace

bool CanRunAsNormalUser() {
  return ::geteuid() == 0 && Maps("/proc/self/uid_map", kNormalUid) && Maps("/proc/self/gid_map", kNormalGid);
}

ShellAccount::ShellAccount(const Bundle& bundle) : normal_(CanRunAsNormalUser() && !AsRootAsked()) {
  if (!normal_) return;
  RequireUserNamespaces();
  // The bundle's files stay root's (readable and executable by all, as
  // copied); only its directory becomes the user's, for the error log.
  if (::chown(bundle.dir().c_str(), kNormalUid, kNormalGid) != 0) {
    throw std::system_error(errno, std::generic_category(), "chown " + bundle.dir().string());
  }
  const QProcessEnvironment environment = ShellEnvironment({});
  for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
    Give(Named(environment, variable));
  Give(kRuntimeDir);
  fs::create_directories(kReadableDir);
}

uid_t ShellAccount::uid() const { return normal_ ? kNormalUid : ::geteuid(); }

QString ShellAccount::Program(const QString& program) const { return normal_ ? "setpriv" : program; }

QStringList ShellAccount::Arguments(const QString& program, const QStringList& arguments) const {
  if (!normal_) return arguments;
  // No supplementary groups: root's would give access the user lacks.
  QStringList command = {"--reuid=" + QString::number(kNormalUid), "--regid=" + QString::number(kNormalGid),
                         "--clear-groups", "--", program};
  return command + arguments;
}

QProcessEnvironment ShellAccount::Environment(const plexo::testing::Environment& extra) const {
  QProcessEnvironment environment = ShellEnvironment(extra);
  // The tester's runtime directory is not the user's to use.
  if (normal_ && extra.find("XDG_RUNTIME_DIR") == extra.end()) {
    environment.insert("XDG_RUNTIME_DIR", kRuntimeDir);
  }
  if (!normal_) return environment;
  if (const auto display = extra.find("DISPLAY"); display != extra.end()) AllowOnDisplay(display->second);
  environment.insert("USER", "nobody");
  environment.insert("LOGNAME", "nobody");
  // A sanitizer's suppressions file in the source tree (which may lie where
  // the user can't read, such as a clone in /root): a copy the user can read.
  static const std::regex kSuppressions("(^|:)suppressions=([^:]+)");
  for (const char* variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const std::string options = environment.value(variable).toStdString();
    std::smatch m;
    if (!std::regex_search(options, m, kSuppressions)) continue;
    const std::string copy = Readable(m[2].str());
    environment.insert(variable, QString::fromStdString(m.prefix().str() + m[1].str() +
                                                        "suppressions=" + copy + m.suffix().str()));
  }
  return environment;
}

std::vector<std::string> ShellAccount::ErrorsLogged(const Bundle& bundle) const {
  // A normal user's shell has the sandbox: no note of it may be there.
  return uid() != 0 ? LogRecords(bundle.ErrorLog()) : ErrorRecords(bundle.ErrorLog());
}

void ShellAccount::Own(const fs::path& dir) const {
  if (normal_) {
    Give(dir);
    return;
  }
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
}

std::string ShellAccount::Readable(const fs::path& file) const {
  if (!normal_) return file.string();
  const fs::path copy = fs::path(kReadableDir) / file.filename();
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
  fs::permissions(
      copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
      fs::perm_options::replace);
  return copy.string();
}

}  // namespace plexo::testing
