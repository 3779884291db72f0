#include "platform/chromium/process/launch.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

namespace plexo::chromium {

void RequireExecutable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    throw std::runtime_error("browser subprocess not found: " + path);
  }
  if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    throw std::runtime_error("browser subprocess is not an executable file: " + path);
  }
}

void WritePreferences(const std::string& profileDirectory, const std::string& downloadFolder) {
  const std::filesystem::path directory = std::filesystem::path(profileDirectory) / "Default";
  std::filesystem::create_directories(directory);
  const nlohmann::json preferences = {
      {"credentials_enable_service", false},
      {"profile", {{"password_manager_enabled", false}}},
      {"translate", {{"enabled", false}}},
      {"autofill", {{"profile_enabled", false}, {"credit_card_enabled", false}}},
      {"savefile", {{"default_directory", downloadFolder}}},
      // No error page that probes public DNS servers after a failed load, no
      // preconnects and prefetches (they would only fail, as the switches
      // keep Chromium's network off).
      {"alternate_error_pages", {{"enabled", false}}},
      {"net", {{"network_prediction_options", 2}}},
      // The shell's own Downloads window tells of each download: Chromium's
      // bubble, which opens by itself when one starts, has no toolbar button
      // to hang from in the shell and would stand out at the page's edge.
      // (The profile's extension turns it off with the rest of Chromium's
      // download interface; this holds should that extension not load.)
      {"download_bubble", {{"partial_view_enabled", false}}},
  };
  std::ofstream out(directory / "Preferences");
  out << preferences.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!out.flush()) throw std::runtime_error("cannot write Chromium's preferences in " + directory.string());
}

std::string DownloadNoticesOffExtension(const std::string& profileDirectory) {
  return (std::filesystem::path(profileDirectory) / "download-notices-off").string();
}

void WriteDownloadNoticesOff(const std::string& profileDirectory) {
  const std::filesystem::path directory = DownloadNoticesOffExtension(profileDirectory);
  std::filesystem::create_directories(directory);
  const nlohmann::json manifest = {
      {"manifest_version", 3},
      {"name", "Download notices off"},
      {"version", "1"},
      {"permissions", {"downloads", "downloads.ui"}},
      {"background", {{"service_worker", "worker.js"}}},
  };
  // Run when Chromium starts the extension, which it does as it starts
  // itself (installing it into the fresh profile), while the page loads.
  const std::pair<const char*, std::string> files[] = {
      {"manifest.json", manifest.dump()},
      {"worker.js", "chrome.downloads.setUiOptions({enabled: false});\n"},
  };
  for (const auto& [name, text] : files) {
    std::ofstream out(directory / name);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write Chromium's extension in " + directory.string());
  }
}

std::vector<std::string> ChromiumArguments(const std::string& profileDirectory,
                                           const engine::SwitchesMap& switches, const std::string& locale,
                                           uid_t effectiveUser, const WindowLaunch& window) {
  std::vector<std::string> arguments = {
      "--remote-debugging-pipe=cbor",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-default-browser-check",
      // Chromium's own network stack is to reach nothing: every page request
      // is paused and re-issued by the shell, and everything Chromium would
      // fetch by itself (time and update checks, preconnects, DNS prefetch,
      // WebSockets, service-worker update checks) fails here at once, as no
      // name or address resolves.
      "--host-resolver-rules=MAP * ~NOTFOUND",
      // A page hidden behind another window would stop drawing (and its
      // timers slow down): Chromium would count the frame's own popups.
      "--disable-backgrounding-occluded-windows",
      // Chromium would quit with its last window; the engine ends it itself.
      "--keep-alive-for-test",
      "--user-data-dir=" + profileDirectory,
      "--ozone-platform=x11",
      "--class=" + window.runClass,
      // For every user: without it Chromium shows a bar above the page
      // warning of an "unsupported command-line flag" (the resolver rules
      // above; as root --no-sandbox too). It skips the whole set of bars
      // Chromium adds as it starts (that one, missing API keys, obsolete
      // system, default browser) and the first-run pages, which
      // --no-first-run keeps off anyway. No preference does it:
      // browser.command_line_flag_security_warnings_enabled in the
      // profile's Local State is not heeded (only policy sets it). The page
      // sees no difference but the height the bar took (same user agent,
      // navigator.webdriver, plugins, languages); renderers get the switch
      // too and keep their sandbox.
      "--test-type",
  };
  // Chromium's sandbox can't start as root; for anyone else it stays on.
  if (effectiveUser == 0) arguments.emplace_back("--no-sandbox");
  if (window.softwareOnly) arguments.emplace_back("--disable-gpu");
  if (!locale.empty()) arguments.push_back("--lang=" + locale);
  // Chromium reads one list of extensions to load: the caller's, if any,
  // go into it as well.
  std::string extensions = DownloadNoticesOffExtension(profileDirectory);
  if (const std::string* theirs = switches.Find("load-extension"); theirs != nullptr && !theirs->empty()) {
    extensions = *theirs + "," + extensions;
  }
  arguments.push_back("--load-extension=" + extensions);
  for (const auto& [name, value] : switches) {
    if (name == "load-extension") continue;
    std::string argument = "--" + name;
    if (!value.empty()) argument.append("=").append(value);
    arguments.push_back(std::move(argument));
  }
  // An app window needs a document of its own: with about:blank Chromium
  // opens a normal browser window instead.
  arguments.emplace_back("--app=data:text/html,");
  return arguments;
}

}  // namespace plexo::chromium
