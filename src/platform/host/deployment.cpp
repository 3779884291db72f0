#include "platform/host/deployment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <QByteArray>
#include <QUrl>

#include "platform/host/xdg.h"

namespace plexo::host {
namespace {

constexpr const char* kServerHost = "PLEXORADIAN_SERVER_HOST";
constexpr const char* kIgnoreCertErrors = "PLEXORADIAN_IGNORE_CERT_ERRORS";
constexpr const char* kCaFile = "PLEXORADIAN_CA_FILE";
constexpr const char* kMarkerName = "PLEXORADIAN_MARKER_HEADER_NAME";
constexpr const char* kMarkerValue = "PLEXORADIAN_MARKER_HEADER_VALUE";
constexpr const char* kUseSystemProxy = "PLEXORADIAN_USE_SYSTEM_PROXY";
constexpr const char* kMaxBodyMib = "PLEXORADIAN_MAX_BODY_MIB";

std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool Known(std::string_view name) {
  const std::vector<std::string>& names = SettingNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Text quoted from a file or the environment goes into a message a terminal
// shows: control bytes (C0, DEL, C1) and bytes that aren't UTF-8 become
// \xNN, so a binary file can't garble the terminal, and long text is cut
// after maxCharacters characters.
std::string Escaped(std::string_view text, std::size_t maxCharacters = std::string_view::npos) {
  std::string shown;
  std::size_t characters = 0;
  const auto escape = [&shown](unsigned char byte) {
    std::array<char, 5> hex{};
    std::snprintf(hex.data(), hex.size(), "\\x%02X", byte);
    shown += hex.data();
  };
  for (std::size_t i = 0; i < text.size(); ++characters) {
    if (characters == maxCharacters) return shown + "...";
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) {
        escape(byte);
      } else {
        shown.push_back(static_cast<char>(byte));
      }
      ++i;
      continue;
    }
    // A whole, shortest-form UTF-8 sequence of a character that isn't a C1
    // control or a surrogate stays as it is.
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    char32_t point = length == 4 ? byte & 0x07U : length == 3 ? byte & 0x0FU : byte & 0x1FU;
    bool whole = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      whole = (next & 0xC0U) == 0x80U;
      point = (point << 6U) | (next & 0x3FU);
    }
    whole = whole && point >= 0xA0 && !(point >= 0xD800 && point <= 0xDFFF) && point <= 0x10FFFF &&
            (length != 3 || point >= 0x800) && (length != 4 || point >= 0x10000);
    if (whole) {
      shown.append(text.substr(i, length));
      i += length;
    } else {
      escape(byte);
      ++i;
    }
  }
  return shown;
}

constexpr std::size_t kQuotedCharacters = 60;

bool IsSwitch(std::string_view name) { return name == kIgnoreCertErrors || name == kUseSystemProxy; }

// Whole MiB in range, decimal digits only: "64M", "1e3" or "-1" are refused
// rather than read as something else.
std::optional<std::uint64_t> WholeMebibytes(std::string_view value) {
  std::uint64_t mib = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), mib);
  if (error != std::errc() || end != value.data() + value.size() || mib < kMaxBodyMibLowest ||
      mib > kMaxBodyMibHighest) {
    return std::nullopt;
  }
  return mib;
}

// A switch that is neither 0 nor 1 is refused: reading "true" or "yes" as off
// would quietly do the opposite of what was asked. The cause, or none.
std::optional<std::string> ValueProblem(std::string_view name, std::string_view value) {
  if (name == kMaxBodyMib) {
    if (WholeMebibytes(value)) return std::nullopt;
    return std::string(name) + " must be a whole number of MiB from " + std::to_string(kMaxBodyMibLowest) +
           " to " + std::to_string(kMaxBodyMibHighest) + ", not \"" + Escaped(value, kQuotedCharacters) + "\"";
  }
  if (!IsSwitch(name) || value == "0" || value == "1") return std::nullopt;
  return std::string(name) + " must be 0 or 1, not \"" + Escaped(value, kQuotedCharacters) + "\"";
}

bool Switch(const SettingSource& source, const char* name, bool current) {
  const auto found = source.values.find(name);
  if (found == source.values.end()) return current;
  if (const std::optional<std::string> problem = ValueProblem(name, found->second)) {
    throw SettingsError(Escaped(source.origin) + ": " + *problem);
  }
  return found->second == "1";
}

// Closes the descriptor on every way out.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::uint64_t Mebibytes(const std::string& origin, const char* name, const std::string& value) {
  if (const std::optional<std::string> problem = ValueProblem(name, value)) {
    throw SettingsError(Escaped(origin) + ": " + *problem);
  }
  return *WholeMebibytes(value) << 20;
}

void Text(const SettingSource& source, const char* name, std::string& target) {
  const auto found = source.values.find(name);
  if (found != source.values.end()) target = found->second;
}

}  // namespace

const std::vector<std::string>& SettingNames() {
  static const std::vector<std::string> names = {kServerHost,  kIgnoreCertErrors, kCaFile,    kMarkerName,
                                                 kMarkerValue, kUseSystemProxy,   kMaxBodyMib};
  return names;
}

SettingValues ParseSettings(std::string_view text, const std::string& origin) {
  // Editors on other systems start UTF-8 files with a byte order mark.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  SettingValues values;
  int number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const auto where = [&origin, number] { return Escaped(origin) + ":" + std::to_string(number) + ": "; };
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      throw SettingsError(where() + "not a NAME=value line: " + Escaped(line, kQuotedCharacters));
    }
    const std::string name(Trimmed(line.substr(0, equals)));
    if (!Known(name)) {
      throw SettingsError(where() + "unknown setting \"" + Escaped(name, kQuotedCharacters) + "\"");
    }
    std::string value(Trimmed(line.substr(equals + 1)));
    if (const std::optional<std::string> problem = ValueProblem(name, value)) {
      throw SettingsError(where() + *problem);
    }
    values[name] = std::move(value);
  }
  return values;
}

SettingValues ReadSettingsFile(const std::string& path) {
  const auto refuse = [&path](const std::string& cause) {
    return SettingsError(Escaped(path) + ": " + cause);
  };
  // Without O_NONBLOCK, opening a FIFO for reading waits for a writer, for
  // good; what the descriptor is, is then asked of the descriptor itself, so
  // nothing can be swapped in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    throw refuse(std::string("can't be read: ") + std::strerror(errno));
  }
  const OpenFile file(fd);
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) throw refuse(std::string("can't be read: ") + std::strerror(errno));
  // A device (a link to /dev/zero) could be read without end.
  if (!S_ISREG(info.st_mode)) throw refuse("not a regular file but " + KindOf(info.st_mode));
  const auto tooLarge = [&refuse] { return refuse("larger than 1 MiB, not a settings file"); };
  if (static_cast<std::size_t>(info.st_size) > kMaxSettingsFileBytes) throw tooLarge();
  // One byte more than allowed tells a file that grew since fstat.
  std::string text(kMaxSettingsFileBytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t got = ::read(file.fd(), text.data() + filled, text.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw refuse(std::string("can't be read: ") + std::strerror(errno));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kMaxSettingsFileBytes) throw tooLarge();
  text.resize(filled);
  return ParseSettings(text, path);
}

std::string UserSettingsFile() {
  const std::optional<std::string> base = XdgBaseDirectory("XDG_CONFIG_HOME", ".config");
  return base ? *base + "/plexoradian/plexoradian.conf" : std::string();
}

SettingValues EnvironmentSettings() {
  SettingValues values;
  for (const std::string& name : SettingNames()) {
    if (const char* value = std::getenv(name.c_str())) values[name] = value;
  }
  return values;
}

Deployment Deployment::BuildDefaults() {
  Deployment d;
  d.serverHost = PLEXORADIAN_DEFAULT_SERVER_HOST;
  d.ignoreCertErrors = std::string(PLEXORADIAN_DEFAULT_IGNORE_CERT_ERRORS) == "1";
  d.caFile = PLEXORADIAN_DEFAULT_CA_FILE;
  d.markerHeaderName = PLEXORADIAN_DEFAULT_MARKER_HEADER_NAME;
  d.markerHeaderValue = PLEXORADIAN_DEFAULT_MARKER_HEADER_VALUE;
  d.useSystemProxy = std::string(PLEXORADIAN_DEFAULT_USE_SYSTEM_PROXY) != "0";
  d.maxBodyBytes = Mebibytes("build default", kMaxBodyMib, PLEXORADIAN_DEFAULT_MAX_BODY_MIB);
  return d;
}

Deployment Deployment::Resolve(const std::vector<SettingSource>& sources) {
  Deployment d = BuildDefaults();
  for (const SettingSource& source : sources) {
    Text(source, kServerHost, d.serverHost);
    d.ignoreCertErrors = Switch(source, kIgnoreCertErrors, d.ignoreCertErrors);
    Text(source, kCaFile, d.caFile);
    Text(source, kMarkerName, d.markerHeaderName);
    Text(source, kMarkerValue, d.markerHeaderValue);
    d.useSystemProxy = Switch(source, kUseSystemProxy, d.useSystemProxy);
    if (const auto found = source.values.find(kMaxBodyMib); found != source.values.end()) {
      d.maxBodyBytes = Mebibytes(source.origin, kMaxBodyMib, found->second);
    }
  }
  return d;
}

Deployment Deployment::Load(const std::string& systemFile) {
  std::vector<SettingSource> sources;
  sources.push_back({systemFile, ReadSettingsFile(systemFile)});
  if (const std::string userFile = UserSettingsFile(); !userFile.empty()) {
    sources.push_back({userFile, ReadSettingsFile(userFile)});
  }
  sources.push_back({"environment", EnvironmentSettings()});
  return Resolve(sources);
}

std::string Deployment::StartUrl() const {
  return "https://" + serverHost + ":" + std::to_string(kServerPort) + "/newSplashNav.html";
}

bool Deployment::IsServerOrigin(const std::string& url) const {
  // Only scheme, host and port make the origin. Path, query and fragment are
  // the page's and hold whatever Chromium leaves unescaped ("{", "|", a stray
  // "%"), which a strict parse of the whole URL would refuse.
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size() ||
      QByteArray::fromRawData(url.data(), static_cast<qsizetype>(kScheme.size()))
              .compare(QByteArray::fromRawData(kScheme.data(), kScheme.size()), Qt::CaseInsensitive) != 0) {
    return false;
  }
  std::string authority =
      url.substr(kScheme.size(), url.find_first_of("/?#\\", kScheme.size()) - kScheme.size());
  // User information is no part of the origin.
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  const QUrl parsed(QString::fromStdString("https://" + authority + "/"), QUrl::StrictMode);
  return parsed.isValid() && !parsed.host().isEmpty() &&
         parsed.host().compare(QString::fromStdString(serverHost), Qt::CaseInsensitive) == 0 &&
         parsed.port(443) == kServerPort;
}

}  // namespace plexo::host
