#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plexo::host {

// Thrown by Runtime::RequestExit: unwinds to the executable's main, which
// ends the process with the status (the host's orderly exit).
struct ExitRequest {
  int status = 0;
};

// What the host runtime offers besides standard output.
class Runtime {
 public:
  virtual ~Runtime() = default;
  // The directory the bundle's files are in; none when the host has none.
  [[nodiscard]] virtual std::optional<std::string> BundleDirectory() const = 0;
  // Where the host keeps this user's state of the shell (the error log when
  // the bundle directory can't take it); none by default.
  [[nodiscard]] virtual std::optional<std::string> StateDirectory() const { return std::nullopt; }
  // The host's major version (selects how opaque window handles unwrap).
  [[nodiscard]] virtual int MajorVersion() const = 0;
  [[nodiscard]] virtual const std::vector<std::string>& Arguments() const = 0;
  // Orderly exit: throws ExitRequest{status}.
  [[noreturn]] virtual void RequestExit(int status) = 0;
  // Ends the process at once, without clean-up.
  [[noreturn]] virtual void ExitImmediately(int status) = 0;
};

// The running process: the bundle directory is the directory the executable
// lies in (the build puts it in <build>/bin next to everything it needs).
class ProcessRuntime final : public Runtime {
 public:
  ProcessRuntime(int argc, const char* const* argv);

  [[nodiscard]] std::optional<std::string> BundleDirectory() const override;
  // $XDG_STATE_HOME/plexoradian (~/.local/state/plexoradian by default).
  [[nodiscard]] std::optional<std::string> StateDirectory() const override;
  // 3: the generation whose window handles are wrapped objects the shell
  // unwraps with the host's capsule call rather than plain integers.
  [[nodiscard]] int MajorVersion() const override;
  [[nodiscard]] const std::vector<std::string>& Arguments() const override;
  [[noreturn]] void RequestExit(int status) override;
  // Flushes standard output first: the last console line must not be lost.
  [[noreturn]] void ExitImmediately(int status) override;

 private:
  std::vector<std::string> arguments_;
};

}  // namespace plexo::host
