/*
 * Looks for Chromium's sandbox being off in its arguments, or failing to start in its console
 * output.
 */
#include "platform/chromium/process/sandbox.h"

#include <algorithm>
#include <sstream>

namespace plexo::chromium {

bool SandboxOff(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), "--no-sandbox") != arguments.end();
}

std::string SandboxFailure(const std::string& console) {
  std::istringstream lines(console);
  for (std::string line; std::getline(lines, line);) {
    // "[pid:tid:MMDD/HHMMSS.micros:ERROR:zygote_host_impl_linux.cc(130)] No usable sandbox! ..."
    const std::size_t head = line.rfind("] ", line.find("sandbox"));
    // On an empty line, line[0] reads the terminating null, so said is 0.
    const std::size_t said = line[0] == '[' && head != std::string::npos ? head + 2 : 0;
    // The text must begin exactly at said; a later mention doesn't count.
    if (line.find("No usable sandbox", said) == said) return line.substr(said);
  }
  return "";
}

}  // namespace plexo::chromium
