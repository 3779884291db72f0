/*
 * Makes owner-only directories and names them in environment variables: the runtime directory is
 * set in this process's own environment, Chromium's two are only returned as entries for its
 * launch.
 */
#include "platform/chromium/process/private_places.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/chromium/process/profile_directory.h"
#include "platform/host/instance_socket.h"

namespace plexo::chromium {

namespace {

std::string MakePrivateDirectory(const std::string& path) {
  // A directory left by an earlier call is accepted. A umask of 0277 would cut mkdir's 0700 to
  // 0500, hence the chmod.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  }
  // Closed to others whatever the umask; the owner needs every bit.
  if (::chmod(path.c_str(), 0700) != 0) {
    throw std::runtime_error("cannot set the mode of " + path + ": " + std::strerror(errno));
  }
  return path;
}

}  // namespace

std::unique_ptr<ProfileDirectory> GiveRuntimeDirectory() {
  const char* given = std::getenv("XDG_RUNTIME_DIR");
  if (given != nullptr && given[0] == '/' && host::WhyNotPrivate(given, ::geteuid()).empty()) return nullptr;
  // The variable still names this directory after the object has removed it.
  auto own = std::make_unique<ProfileDirectory>("plexo-runtime-");
  ::setenv("XDG_RUNTIME_DIR", own->path().c_str(), 1);
  return own;
}

std::vector<std::string> ChromiumEnvironment(const std::string& profileDirectory) {
  // mkdir makes one level only, so the profile directory must already exist.
  return {"TMPDIR=" + MakePrivateDirectory(profileDirectory + "/tmp"),
          "CHROME_CONFIG_HOME=" + MakePrivateDirectory(profileDirectory + "/config")};
}

}  // namespace plexo::chromium
