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
  // The user's own directory in /tmp the socket lies in when the user has
  // no private runtime directory: made (0700) when a shell listens, removed
  // with the last socket of the user's shells in it, so that nothing stays
  // in /tmp. None for the runtime directory, which is the session's.
  std::optional<std::filesystem::path> ownDirectory;
};

// The display's part of the socket's name: every X display is a session of
// its own, whose shell a later start on that display is to bring forward
// (of the same user, a shell on another display, or in another session
// sharing the runtime directory, is not that window). ":0", ":0.0" and
// "unix:0" are one display (a screen is no other display); a host is kept
// ("localhost:10" of a forwarded session); anything that is no letter,
// digit, '-' or '.' becomes '_'. "none" when there is no display.
[[nodiscard]] std::string DisplayKey(const char* display);

// Where this user's shell of this display listens: in $XDG_RUNTIME_DIR when
// it is set and private to the user, else in /tmp/plexoradian-<uid>; the
// socket is named after the display. Nothing is made or checked here: a
// directory in /tmp that is not private to the user (a link, another owner,
// a mode letting others in) is refused by PreparePlace, and a later start
// asks no socket there, as it could be another user's. `runtimeDir`,
// `display` and `tmp` stand for the environment's and the system's.
[[nodiscard]] SocketPlace InstanceSocketPlace(uid_t uid, const char* runtimeDir, const char* display,
                                              const std::filesystem::path& tmp = "/tmp");
// The same for the calling process and its environment.
[[nodiscard]] SocketPlace InstanceSocketPlace();

// Makes the place's own directory when it has one (0700, whatever the
// umask) and says why the socket's directory is not private, or "".
[[nodiscard]] std::string PreparePlace(const SocketPlace& place, uid_t uid);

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
