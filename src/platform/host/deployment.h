#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plexo::host {

// Setting names to values, as one source (a file, the environment) gives them.
using SettingValues = std::map<std::string, std::string>;

// One source of deployment settings and where it came from, for messages.
struct SettingSource {
  std::string origin;  // a file name or "environment"
  SettingValues values;
};

// A mistake in the deployment's settings (a settings file or the
// environment), the user's and not the program's: what() is one line naming
// the file (and line, where there is one) and the cause, with every control
// byte and every byte that isn't UTF-8 shown escaped.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest settings file read; a larger one is refused, not cut.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;

// The names every source may set; anything else in a settings file is refused.
[[nodiscard]] const std::vector<std::string>& SettingNames();

// The range of PLEXORADIAN_MAX_BODY_MIB. Chromium takes a fulfilled body of
// 2030 MiB and ends at 2047 MiB (measured with Debian's Chromium 156): no
// setting may let a server end the browser, and with it the shell.
inline constexpr std::uint64_t kMaxBodyMibLowest = 1;
inline constexpr std::uint64_t kMaxBodyMibHighest = 2000;

// The port of the product's server, fixed in the start URL.
inline constexpr int kServerPort = 80;

// The system-wide settings file of an installed shell.
inline constexpr std::string_view kSystemSettingsFile = "/etc/plexoradian/plexoradian.conf";

// Values agreed with the product's server for one deployment. Each has a build
// default; the system's settings file overrides it, the user's file overrides
// that, and an environment variable of the same name overrides them all.
struct Deployment {
  std::string serverHost;         // PLEXORADIAN_SERVER_HOST
  bool ignoreCertErrors = false;  // PLEXORADIAN_IGNORE_CERT_ERRORS ("1": on)
  std::string caFile;             // PLEXORADIAN_CA_FILE ("" : none)
  std::string markerHeaderName;   // PLEXORADIAN_MARKER_HEADER_NAME
  std::string markerHeaderValue;  // PLEXORADIAN_MARKER_HEADER_VALUE
  bool useSystemProxy = true;     // PLEXORADIAN_USE_SYSTEM_PROXY ("0": always direct)
  // PLEXORADIAN_MAX_BODY_MIB, in bytes: the largest response body the shell
  // takes; a longer one fails its request. (The shipped default here too,
  // for deployments made in code.)
  std::uint64_t maxBodyBytes = std::uint64_t{1024} << 20;

  // The build defaults, then systemFile, the user's file and the process
  // environment, each winning over the one before. Throws SettingsError
  // naming the file (and line) for a file that can't be read, isn't a regular
  // file or is too large, for a line that isn't a known NAME=value and for a
  // switch that is neither 0 nor 1, and for
  // a body limit that is not a whole number of MiB in range.
  static Deployment Load(const std::string& systemFile = std::string(kSystemSettingsFile));
  // The build defaults alone.
  static Deployment BuildDefaults();
  // The build defaults with the sources applied in order (later ones win).
  static Deployment Resolve(const std::vector<SettingSource>& sources);

  // https://<serverHost>:80/newSplashNav.html
  [[nodiscard]] std::string StartUrl() const;
  // True when the URL's scheme is https, its host the server host (letter case
  // ignored) and its port 80: the only origin credentials go to.
  [[nodiscard]] bool IsServerOrigin(const std::string& url) const;
};

// NAME=value lines (a leading UTF-8 byte order mark ignored): surrounding blanks dropped, empty lines and
// lines starting with "#" ignored, the value taken as it stands (no quoting). Throws SettingsError
// "<origin>:<line>: ..." for any other line and for a switch that is neither 0 nor 1.
[[nodiscard]] SettingValues ParseSettings(std::string_view text, const std::string& origin);
// The file's settings; none when it doesn't exist. Only a regular file of at
// most kMaxSettingsFileBytes is read, and nothing waits on the way (a FIFO or
// a device is refused, not opened for reading). Throws SettingsError as
// ParseSettings does, and "<path>: ..." for anything else.
[[nodiscard]] SettingValues ReadSettingsFile(const std::string& path);
// The user's settings file: $XDG_CONFIG_HOME/plexoradian/plexoradian.conf, with
// ~/.config standing in for an unset, empty or relative XDG_CONFIG_HOME; ""
// when neither gives an absolute directory.
[[nodiscard]] std::string UserSettingsFile();
// The known names that are set in the process environment.
[[nodiscard]] SettingValues EnvironmentSettings();

}  // namespace plexo::host
