#pragma once

#include <string>
#include <variant>

#include "platform/engine/ordered_map.h"

namespace plexo::engine {

enum class LogSeverity { Default, Verbose, Info, Warning, Error, Disable };

// The engine's constant that turns its own logging off.
inline constexpr LogSeverity LOGSEVERITY_DISABLE = LogSeverity::Disable;

using ScalarSetting = std::variant<std::string, bool, LogSeverity>;
using NestedSettings = OrderedMap<ScalarSetting>;
// Values of the application settings: text, flags, the log-severity constant
// and (one level deep) a nested map such as "context_menu".
using SettingValue = std::variant<std::string, bool, LogSeverity, NestedSettings>;
using SettingsMap = OrderedMap<SettingValue>;
// Command-line switches: name without the leading dashes -> value ("" for none).
using SwitchesMap = OrderedMap<std::string>;
// Per-browser settings handed to CreateBrowserSync.
using BrowserSettings = OrderedMap<std::string>;

}  // namespace plexo::engine
