#include <cstdio>
#include <stdexcept>

#include "platform/host/console.h"

namespace plexo::host {

void StdoutConsole::WriteLine(std::string_view line) {
  // One write per line keeps a line whole when the output is shared with a child process.
  std::string text(line);
  text.push_back('\n');
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) != 0 || !written) {
    std::clearerr(stdout);
    throw std::runtime_error("can't write to standard output");
  }
}

}  // namespace plexo::host
