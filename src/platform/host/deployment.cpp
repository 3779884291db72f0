#include "platform/host/deployment.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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

// A switch that is neither 0 nor 1 is refused: reading "true" or "yes" as off
// would quietly do the opposite of what was asked.
bool Switch(const SettingSource& source, const char* name, bool current) {
  const auto found = source.values.find(name);
  if (found == source.values.end()) return current;
  if (found->second == "1") return true;
  if (found->second == "0") return false;
  throw std::runtime_error(source.origin + ": " + name + " must be 0 or 1, not \"" + found->second + "\"");
}

// Whole MiB, decimal digits only: "64M", "1e3" or "-1" are refused rather
// than read as something else.
std::uint64_t Mebibytes(const std::string& origin, const char* name, const std::string& value) {
  std::uint64_t mib = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), mib);
  if (error != std::errc() || end != value.data() + value.size() || mib < kMaxBodyMibLowest ||
      mib > kMaxBodyMibHighest) {
    throw std::runtime_error(origin + ": " + name + " must be a whole number of MiB from " +
                             std::to_string(kMaxBodyMibLowest) + " to " + std::to_string(kMaxBodyMibHighest) +
                             ", not \"" + value + "\"");
  }
  return mib << 20;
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
    const std::string where = origin + ":" + std::to_string(number) + ": ";
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      throw std::runtime_error(where + "not a NAME=value line: " + std::string(line));
    }
    const std::string name(Trimmed(line.substr(0, equals)));
    if (!Known(name))
      throw std::runtime_error(std::string(where).append("unknown setting \"").append(name).append("\""));
    values[name] = std::string(Trimmed(line.substr(equals + 1)));
  }
  return values;
}

SettingValues ReadSettingsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return {};
    throw std::runtime_error(path + ": can't be read: " + std::strerror(errno));
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error(path + ": can't be read");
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
