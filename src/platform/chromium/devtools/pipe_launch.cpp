#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/chromium/devtools/pipe.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX leaves it undeclared

namespace plexo::chromium::devtools {
namespace {

// The descriptors Chromium expects the DevTools pipe on.
constexpr int kChildCommandFd = 3;
constexpr int kChildReplyFd = 4;
// Where the child keeps LaunchOptions::inheritedFd.
constexpr int kChildInheritedFd = 5;
// Our own ends are kept above those so no dup2 in the child can clobber one
// source with another, and no source already sits on its target number.
constexpr int kFirstFreeFd = 6;
// A bigger pipe lets a large body move in fewer wake-ups than the 64 KiB default.
constexpr int kPipeSize = 1 << 20;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

[[noreturn]] void ThrowErrno(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

void CheckExecutable(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) {
    ThrowErrno("Chromium executable \"" + path + "\" not found", errno);
  }
  if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    throw std::runtime_error("Chromium executable \"" + path + "\" is not an executable file");
  }
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the
// whole shell when Chromium dies. Ignoring it is process-wide by nature; a
// handler someone else installed is left alone. The write then fails with
// EPIPE, which the pipe handles.
void IgnoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ::sigaction(SIGPIPE, &ignore, nullptr);
    }
  });
}

// Close-on-exec, and numbered at or above kFirstFreeFd.
std::pair<Fd, Fd> MakePipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) ThrowErrno("cannot create the DevTools pipe", errno);
  Fd read(fds[0]);
  Fd write(fds[1]);
  std::array<Fd*, 2> ends = {&read, &write};
  for (Fd* end : ends) {
    if (end->get() < kFirstFreeFd) {
      Fd moved(::fcntl(end->get(), F_DUPFD_CLOEXEC, kFirstFreeFd));
      if (moved.get() < 0) ThrowErrno("cannot create the DevTools pipe", errno);
      *end = std::move(moved);
    }
  }
  ::fcntl(write.get(), F_SETPIPE_SZ, kPipeSize);  // best effort: the default size works too
  return {std::move(read), std::move(write)};
}

void SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    ThrowErrno("cannot make the DevTools pipe non-blocking", errno);
  }
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
 public:
  // The child starts with no blocked signals and default dispositions, so
  // our ignored SIGPIPE is not inherited through exec. It leads a process
  // group of its own, which its helper processes join: the pipe can then
  // wait for, or end, all of them together.
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setflags(&attributes_,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

void AddStandardStreams(posix_spawn_file_actions_t* actions, const char* logPath) {
  posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (logPath != nullptr && *logPath != '\0') {
    posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, logPath, O_WRONLY | O_CREAT | O_APPEND, 0600);
  } else {
    posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(actions, STDOUT_FILENO, STDERR_FILENO);
}

}  // namespace

std::unique_ptr<DevToolsPipe> DevToolsPipe::Launch(const LaunchOptions& options) {
  CheckExecutable(options.executable);
  IgnoreSigpipeOnce();
  auto [childCommand, commandFd] = MakePipe();
  auto [replyFd, childReply] = MakePipe();
  SetNonBlocking(commandFd.get());
  SetNonBlocking(replyFd.get());

  SpawnActions actions;
  const std::string logPath = [&options] {
    const char* value = std::getenv("PLEXORADIAN_CHROMIUM_LOG");
    return value != nullptr && *value != '\0' ? std::string(value) : options.consoleLog;
  }();
  AddStandardStreams(actions.get(), logPath.c_str());
  posix_spawn_file_actions_adddup2(actions.get(), childCommand.get(), kChildCommandFd);
  posix_spawn_file_actions_adddup2(actions.get(), childReply.get(), kChildReplyFd);
  Fd inherited;
  if (options.inheritedFd >= 0) {
    inherited = Fd(::fcntl(options.inheritedFd, F_DUPFD_CLOEXEC, kFirstFreeFd));
    if (inherited.get() < 0) ThrowErrno("cannot pass a descriptor to Chromium", errno);
    posix_spawn_file_actions_adddup2(actions.get(), inherited.get(), kChildInheritedFd);
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Belt and braces: even a descriptor someone opened without close-on-exec stays ours.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), kFirstFreeFd);
#endif
  SpawnAttributes attributes;

  std::vector<std::string> argv = {options.executable};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argvPointers;
  argvPointers.reserve(argv.size() + 1);
  for (std::string& argument : argv) argvPointers.push_back(argument.data());
  argvPointers.push_back(nullptr);

  std::vector<std::string> entries = options.environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals == std::string_view::npos ? text.size() : equals + 1);
    const bool replaced = equals != std::string_view::npos &&
                          std::any_of(options.environment.begin(), options.environment.end(),
                                      [&](const std::string& mine) { return mine.starts_with(name); });
    if (!replaced) entries.emplace_back(text);
  }
  std::vector<char*> environmentPointers;
  environmentPointers.reserve(entries.size() + 1);
  for (std::string& entry : entries) environmentPointers.push_back(entry.data());
  environmentPointers.push_back(nullptr);

  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, options.executable.c_str(), actions.get(), attributes.get(),
                                  argvPointers.data(), environmentPointers.data());
  if (error != 0) ThrowErrno("cannot start Chromium executable \"" + options.executable + "\"", error);
  return std::unique_ptr<DevToolsPipe>(new DevToolsPipe(pid, commandFd.release(), replyFd.release()));
}

}  // namespace plexo::chromium::devtools
