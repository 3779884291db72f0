#pragma once

#include <string>
#include <vector>

namespace plexo::platform {

// The machine's running processes, as file names of their executables.
class ProcessList {
 public:
  virtual ~ProcessList() = default;
  // One entry per process. Throws when the list can't be read.
  [[nodiscard]] virtual std::vector<std::string> ExecutableNames() const = 0;
};

// Reads /proc.
class ProcProcessList final : public ProcessList {
 public:
  [[nodiscard]] std::vector<std::string> ExecutableNames() const override;
};

}  // namespace plexo::platform
