#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace plexo::host {

// An error nothing else handled, as the host reports it to the hook.
struct UncaughtError {
  std::string type;                // demangled type name
  std::string message;             // what() or a description
  std::vector<std::string> stack;  // frames where it was thrown, when known
};

using ErrorHook = std::function<void(const UncaughtError&)>;

// The process-wide uncaught-error hook slot. Once a hook is installed every
// error that reaches ReportUncaught ends in it.
void InstallErrorHook(ErrorHook hook);
[[nodiscard]] bool HasErrorHook();

// Hands the error to the installed hook; without one, rethrows it. Callers are
// the places where errors leave the shell's code: main, Qt's event dispatch,
// engine callbacks and std::terminate.
void ReportUncaught(const std::exception_ptr& error);

// The host's formatting of the error: entries each ending in a line feed.
[[nodiscard]] std::vector<std::string> FormatException(const UncaughtError& error);
// Describes the exception (type, message, stack captured at its throw).
[[nodiscard]] UncaughtError Describe(const std::exception_ptr& error);

// For std::set_terminate: hands the active exception (or, without one, an
// error naming the termination) to the installed hook; without a hook, or if
// the hook returns, the process aborts as it would by default.
[[noreturn]] void TerminateHandler();

}  // namespace plexo::host
