#pragma once

#include <string>

namespace plexo::host {

// Local time as the host formats it.
class Clock {
 public:
  virtual ~Clock() = default;
  // 24 characters, "Sun Jun  9 01:02:03 2024": English names whatever the
  // user's locale, day padded with a space, no line feed.
  [[nodiscard]] virtual std::string CTime() const = 0;
  // The current local time through strftime with the given format.
  [[nodiscard]] virtual std::string Strftime(const std::string& format) const = 0;
};

class SystemClock final : public Clock {
 public:
  [[nodiscard]] std::string CTime() const override;
  [[nodiscard]] std::string Strftime(const std::string& format) const override;
};

}  // namespace plexo::host
