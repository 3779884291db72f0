#pragma once

// The private channel to a Chromium started with --remote-debugging-pipe=cbor:
// Chromium reads our commands on its fd 3 and writes replies and events on its
// fd 4. No TCP port is ever opened. Everything here is non-blocking except the
// calls that take a timeout, so the owner can drive it from its event loop.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/chromium/devtools/cbor.h"

namespace plexo::chromium::devtools {

struct LaunchOptions {
  std::string executable;              // path of the Chromium executable
  std::vector<std::string> arguments;  // full flag list (the engine builds it)
  // When set, a descriptor the child holds as its fd 5 for as long as it
  // runs (nothing in Chromium reads it): a lock stays held while it lives.
  int inheritedFd = -1;
  // "NAME=value" entries of the child's environment that replace the
  // shell's own variables of those names (or add them).
  std::vector<std::string> environment{};
  // Where the child's standard output and error go: "" for nowhere.
  // PLEXORADIAN_CHROMIUM_LOG, when it names a file, goes first.
  std::string consoleLog{};
};

// A message handed to the pipe in pieces while it is being written, so a large
// body goes out as it is read instead of sitting in the queue whole. Messages
// sent after it wait behind it until it is closed: whoever opens one must
// close it, with filler if nothing better is left to send.
class OutgoingStream {
 public:
  // Called when the pipe has room and the stream has nothing to write, from
  // the pipe's polling and waiting (never from Send); it appends the next
  // piece, or closes the stream, or leaves it empty for now.
  void SetRefill(std::function<void()> refill) { refill_ = std::move(refill); }
  void Append(std::string bytes);
  void AppendZeros(std::size_t count);
  void Close() { closed_ = true; }
  [[nodiscard]] bool closed() const { return closed_; }
  // Bytes handed over and not yet written.
  [[nodiscard]] std::size_t Pending() const { return pending_; }

 private:
  friend class DevToolsPipe;
  struct Piece {
    std::string bytes;
    std::size_t zeros = 0;  // or this many zero bytes
  };
  std::deque<Piece> pieces_;
  std::size_t frontWritten_ = 0;
  std::size_t pending_ = 0;
  bool closed_ = false;
  std::function<void()> refill_;
};

class DevToolsPipe {
 public:
  // Starts the executable with its fd 3 reading our commands and its fd 4
  // carrying replies/events. Throws std::runtime_error naming the path when it
  // is missing or not executable, or when the process cannot start.
  // Chromium's stdout/stderr go to /dev/null, or are appended to the file
  // named by PLEXORADIAN_CHROMIUM_LOG when that is set.
  static std::unique_ptr<DevToolsPipe> Launch(const LaunchOptions& options);

  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;
  ~DevToolsPipe();  // terminates and reaps the child if still running

  // Encodes and queues; writes what it can without blocking.
  void Send(const nlohmann::json& message);
  // Already encoded (lets callers encode large bodies once).
  void Send(std::string encodedMessage);
  // Queues a message whose bytes follow through the stream.
  std::shared_ptr<OutgoingStream> OpenStream();
  // Writes queued bytes until the queue is empty or the timeout passes; false
  // on timeout, and at once when Chromium no longer reads (WriteClosed()).
  bool Flush(std::chrono::milliseconds timeout);
  // Never blocks: writes what it can of the queue, reads what the pipe holds,
  // returns at most maxMessages complete messages (the rest stay for the next
  // call). A malformed message is skipped and reported as ProtocolError once
  // the messages before it have been returned.
  std::vector<nlohmann::json> Poll(std::size_t maxMessages);
  // From now on Poll reads the pipe only after HintReadable: the owner
  // watches ReplyFd in its event loop, so an idle Poll makes no system call.
  // Poll reads until the pipe is empty (then waits for the next hint) or its
  // budget is spent (then reads again next time).
  void UseReadHints() { readHints_ = true; }
  void HintReadable() { mayRead_ = true; }
  [[nodiscard]] bool WaitsForReadHint() const { return readHints_ && !mayRead_; }
  [[nodiscard]] int ReplyFd() const { return replyFd_; }
  // The last write found the pipe full with bytes still queued: the owner
  // watches CommandFd in its event loop and calls WriteMore once it can take
  // more, so a large message flows as fast as Chromium reads it.
  [[nodiscard]] bool WriteBlocked() const { return writeBlocked_ && !writeClosed_ && !queue_.empty(); }
  [[nodiscard]] int CommandFd() const { return commandFd_; }
  void WriteMore() { WriteSome(true); }
  // Blocks up to timeout for the next complete message (while still flushing
  // the queue). None on timeout or once the pipe is closed and drained.
  std::optional<nlohmann::json> WaitForMessage(std::chrono::milliseconds timeout);

  [[nodiscard]] bool IsRunning();         // child alive (non-blocking waitpid)
  [[nodiscard]] bool PipeClosed() const;  // EOF seen on the read end
  // Chromium stopped reading commands (EPIPE); queued and later messages are dropped.
  [[nodiscard]] bool WriteClosed() const { return writeClosed_; }
  // Encoded bytes waiting to be written.
  [[nodiscard]] std::size_t QueuedBytes() const;
  // Asks nothing of the protocol: closes the command pipe, waits up to
  // `grace` for the child to end, then sends SIGTERM, then SIGKILL, and
  // reaps. Returns once the helper processes Chromium started (its process
  // group) are gone too, killing them if they linger. Harmless twice.
  void Terminate(std::chrono::milliseconds grace);
  [[nodiscard]] pid_t pid() const { return pid_; }
  // While a caller waits on the pipe, `work` runs whenever `fd` is readable
  // (and once before each wait): the X11 connection that takes Chromium's
  // windows as Chromium makes them, which can't wait for the caller.
  void WatchAlongside(int fd, std::function<void()> work) {
    alongsideFd_ = fd;
    alongside_ = std::move(work);
  }

 private:
  DevToolsPipe(pid_t pid, int commandFd, int replyFd);

  // Only polling and waiting refill streams: Send runs inside callers' code.
  void WriteSome(bool refill = false);
  bool WriteStream(OutgoingStream& stream, bool refill);
  void ReadSome();
  std::optional<nlohmann::json> NextMessage();
  void Await(bool wantWrite, std::chrono::steady_clock::time_point deadline);
  bool Reap(bool block);
  bool WaitForExit(std::chrono::milliseconds timeout);
  bool WaitForGroupExit(std::chrono::milliseconds timeout);
  void EndProcessGroup();
  void CloseCommandPipe();
  void DropQueue();

  pid_t pid_;
  int commandFd_;
  int replyFd_;
  bool reaped_ = false;
  bool groupGone_ = false;
  bool eof_ = false;
  bool writeClosed_ = false;
  bool readHints_ = false;
  bool mayRead_ = true;
  bool writeBlocked_ = false;
  struct Outgoing {
    std::string bytes;
    std::shared_ptr<OutgoingStream> stream;  // instead of bytes
  };
  std::deque<Outgoing> queue_;
  std::size_t frontWritten_ = 0;
  MessageReader reader_;
  std::vector<char> readChunk_;
  std::exception_ptr deferredError_;
  int alongsideFd_ = -1;
  std::function<void()> alongside_;
};

}  // namespace plexo::chromium::devtools
