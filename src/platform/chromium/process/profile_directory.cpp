#include "platform/chromium/process/profile_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace plexo::chromium {

namespace {

namespace fs = std::filesystem;

std::string TemporaryRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::runtime_error Failure(const std::string& what, const std::string& path) {
  return std::runtime_error("cannot create Chromium profile directory " + path + ": " + what + ": " +
                            std::strerror(errno));
}

// The lock is taken on a file under a temporary name and only then given the
// name others look for, so no one ever finds the mark unlocked while its
// owner lives.
int LockOwnerMark(const std::string& directory) {
  std::string temporary = directory + "/.owner-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) throw Failure("lock file", directory);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      ::rename(temporary.c_str(), (directory + "/" + ProfileDirectory::kOwnerLock).c_str()) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    throw Failure("lock file", directory);
  }
  return fd;
}

bool SameFile(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

void RemoveIfStale(const fs::path& directory) {
  struct stat info {};
  // Only real directories of this user: a link or someone else's directory
  // in a shared /tmp is not this shell's to remove.
  if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return;
  const std::string mark = (directory / ProfileDirectory::kOwnerLock).string();
  const int fd = ::open(mark.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // Held: its owner runs. Got it: the owner has ended, and the lock, held
  // while removing, keeps another starting shell from removing it too.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, mark)) {
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  }
  ::close(fd);
}

}  // namespace

void RemoveStaleProfileDirectories(const std::string& root, const std::string& prefix) {
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(prefix)) RemoveIfStale(it->path());
  }
}

ProfileDirectory::ProfileDirectory(const std::string& prefix) {
  const std::string root = TemporaryRoot();
  RemoveStaleProfileDirectories(root, prefix);
  std::string pattern = root + "/" + prefix + "XXXXXX";
  // mkdtemp creates the directory with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) throw Failure("mkdtemp", pattern);
  try {
    lock_ = LockOwnerMark(pattern);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    throw;
  }
  path_ = pattern;
}

ProfileDirectory::~ProfileDirectory() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  ::close(lock_);  // after the removal: until then the directory is still owned
}

}  // namespace plexo::chromium
