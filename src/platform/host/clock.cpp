#include <array>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "platform/host/clock.h"

namespace plexo::host {
namespace {

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) throw std::runtime_error("can't read the local time");
  return local;
}

}  // namespace

std::string SystemClock::CTime() const {
  // Fixed tables rather than strftime("%a %b"): the text must not follow the user's locale.
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm t = LocalNow();
  std::array<char, 64> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%s %s %2d %02d:%02d:%02d %d", kDays.at(t.tm_wday),
                kMonths.at(t.tm_mon), t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  return buffer.data();
}

std::string SystemClock::Strftime(const std::string& format) const {
  const std::tm t = LocalNow();
  // strftime returns 0 both for "too small" and for an empty result; grow a few times, then accept "".
  for (std::size_t size = 128; size <= std::size_t{128} * 1024; size *= 4) {
    std::string buffer(size, '\0');
    const std::size_t length = std::strftime(buffer.data(), buffer.size(), format.c_str(), &t);
    if (length > 0) {
      buffer.resize(length);
      return buffer;
    }
  }
  return {};
}

}  // namespace plexo::host
