#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace plexo::platform {

// This user's running processes, as file names of their executables.
class ProcessList {
 public:
  virtual ~ProcessList() = default;
  // One entry per process. Throws when the list can't be read.
  [[nodiscard]] virtual std::vector<std::string> ExecutableNames() const = 0;
};

// Reads /proc (or a directory laid out like it), keeping the processes
// whose real user id is owner's: another user's processes are theirs to
// name as they like (argv[0] is free), and must not count for this one. A
// process that ends while it is being read is left out, whatever error the
// read gave.
class ProcProcessList final : public ProcessList {
 public:
  explicit ProcProcessList(std::filesystem::path root = "/proc", uid_t owner = ::getuid())
      : root_(std::move(root)), owner_(owner) {}
  [[nodiscard]] std::vector<std::string> ExecutableNames() const override;

 private:
  std::filesystem::path root_;
  uid_t owner_;
};

}  // namespace plexo::platform
