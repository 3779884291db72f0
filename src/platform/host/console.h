#pragma once

#include <string_view>

namespace plexo::host {

// The host's standard output: every message is one line.
class Console {
 public:
  virtual ~Console() = default;
  // Writes the line and a line feed, then flushes. Throws when it can't.
  virtual void WriteLine(std::string_view line) = 0;
};

// Console on the process's standard output.
class StdoutConsole final : public Console {
 public:
  void WriteLine(std::string_view line) override;
};

}  // namespace plexo::host
