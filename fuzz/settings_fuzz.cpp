// A settings file, whatever it holds, either gives known names with values
// or is refused with one line a terminal can show safely, naming the file
// and the line. Nothing else comes out of the reader.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/host/deployment.h"

namespace {

const std::string kOrigin = "/etc/plexoradian/plexoradian.conf";

bool Known(const std::string& name) {
  const auto& names = plexo::host::SettingNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool Trimmed(const std::string& value) {
  constexpr std::string_view kBlanks = " \t\r";
  return value.empty() || (kBlanks.find(value.front()) == std::string_view::npos &&
                           kBlanks.find(value.back()) == std::string_view::npos);
}

bool SafeForATerminal(std::string_view line) {
  return std::none_of(line.begin(), line.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const plexo::host::SettingValues values = plexo::host::ParseSettings(text, kOrigin);
    for (const auto& [name, value] : values) {
      if (!Known(name) || !Trimmed(value) || value.find('\n') != std::string::npos) std::abort();
      if (value.size() > size) std::abort();
    }
  } catch (const plexo::host::SettingsError& error) {
    const std::string_view line = error.what();
    // "<file>:<line>: <cause>", the line a number within the input.
    if (!line.starts_with(kOrigin + ":")) std::abort();
    const std::string_view rest = line.substr(kOrigin.size() + 1);
    const std::size_t digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || rest.substr(digits, 2) != ": ") std::abort();
    const std::size_t number = std::stoul(std::string(rest.substr(0, digits)));
    if (number == 0 || number > static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1) {
      std::abort();
    }
    if (!SafeForATerminal(line)) std::abort();
  }
  return 0;
}
