#pragma once

#include <string>

namespace plexo::chromium {

// A fresh private profile directory (mode 0700) for one Chromium run, in
// $TMPDIR or /tmp, removed with everything in it when this object goes.
//
// A shell that is killed (SIGKILL, power cut) can't remove it, so each
// directory carries its owner's mark: a lock file inside that the owning
// process holds locked (flock) for as long as the object lives, and the
// Chromium using it for as long as that runs. The kernel
// drops the lock when the owner ends however it ends, and it does so across
// pid namespaces and containers that share the temporary directory, which a
// process id in the name would not. Making one first removes the directories
// of this user whose lock nobody holds any more; a directory without the
// mark (a copy still being set up, or one from a shell that predates the
// mark) is left alone.
//
// The same kind of directory, under another prefix, serves the run as its
// runtime directory (private_places.h).
class ProfileDirectory {
 public:
  static constexpr const char* kProfilePrefix = "plexo-chromium-";
  explicit ProfileDirectory(const std::string& prefix = kProfilePrefix);
  ~ProfileDirectory();
  ProfileDirectory(const ProfileDirectory&) = delete;
  ProfileDirectory& operator=(const ProfileDirectory&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  // The locked descriptor of the mark. Chromium is given a copy to hold:
  // the directory is then in use until both the shell and its browser have
  // ended (a killed shell's browser lingers and writes on for a moment).
  [[nodiscard]] int ownerLock() const { return lock_; }

  // The name of the lock file inside each directory.
  static constexpr const char* kOwnerLock = "owner.lock";

 private:
  std::string path_;
  int lock_ = -1;  // the owner's locked descriptor of the lock file
};

// Removes the profile directories in root that belong to this user and whose
// owner no longer runs. Errors leave the directory in question where it is.
void RemoveStaleProfileDirectories(const std::string& root,
                                   const std::string& prefix = ProfileDirectory::kProfilePrefix);

}  // namespace plexo::chromium
