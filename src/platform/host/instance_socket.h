#pragma once

// The local socket a running shell listens on, so that a later start of the
// same user can ask it to come forward instead of only refusing on a console
// nobody sees. Plain POSIX: the later start asks before any Qt object exists.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plexo::host {

// The one request there is, and the running shell's answer once it has done it.
inline constexpr std::string_view kComeForwardRequest = "come-forward\n";
inline constexpr std::string_view kComeForwardDone = "done\n";

// A descriptor closed when the object goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd();
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.Release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] explicit operator bool() const { return fd_ >= 0; }
  int Release();

 private:
  int fd_ = -1;
};

// Why a directory is not private to the user, or "" when it is: a directory
// (not a link to one), owned by `uid`, nobody else allowed in (mode 0700).
[[nodiscard]] std::string WhyNotPrivate(const std::filesystem::path& directory, uid_t uid);

struct SocketPlace {
  std::optional<std::filesystem::path> socket;  // none: no private place
  std::string why;                              // what was wrong, when none
};

// Where this user's running shell listens: in $XDG_RUNTIME_DIR when it is set
// and private to the user, else in /tmp/plexoradian-<uid>, which `create`
// makes (0700) when missing. Anything not private to the user (a link,
// another owner, a mode letting others in) gives no place: a socket there
// could be another user's. `runtimeDir` and `tmp` stand for the environment's
// and the system's.
[[nodiscard]] SocketPlace InstanceSocketPlace(uid_t uid, const char* runtimeDir, bool create,
                                              const std::filesystem::path& tmp = "/tmp");
// The same for the calling process and its environment.
[[nodiscard]] SocketPlace InstanceSocketPlace(bool create);

// The uid of the process at the other end of a connected local socket; none
// when the system can't say.
[[nodiscard]] std::optional<uid_t> PeerUid(int fd);

struct Listening {
  OwnedFd fd;       // non-blocking, listening; empty when failed
  std::string why;  // what went wrong, when failed
};

// Binds and listens at `socket`. A socket file nobody listens at any more
// (its shell was killed) is replaced; one somebody still answers at is left
// alone, and so is anything that is not a socket.
[[nodiscard]] Listening ListenAt(const std::filesystem::path& socket);

enum class Answer {
  NobodyListens,  // no socket, or a socket left behind
  NotOurs,        // the listener runs as another user
  Done,           // the running shell did it
  NoAnswer,       // asked, but no answer in time (or a wrong one)
};

// Asks the shell listening at `socket` to come forward, waiting at most
// `patience` for connecting, sending and its answer together. Never throws.
Answer AskToComeForward(const std::filesystem::path& socket, std::chrono::milliseconds patience);

}  // namespace plexo::host
