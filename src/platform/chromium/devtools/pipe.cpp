#include "platform/chromium/devtools/pipe.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <system_error>
#include <thread>

namespace plexo::chromium::devtools {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = std::size_t{1} << 20U;
// Bytes taken from the pipe per Poll, so one call stays short even while
// Chromium streams a huge message; the rest is read on the next call.
constexpr std::size_t kReadBudget = std::size_t{16} << 20U;
constexpr std::chrono::milliseconds kSigtermWait{5000};
constexpr std::chrono::milliseconds kHelperWait{2000};
constexpr std::chrono::milliseconds kReapInterval{5};

int PollTimeout(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

}  // namespace

DevToolsPipe::DevToolsPipe(pid_t pid, int commandFd, int replyFd)
    : pid_(pid), commandFd_(commandFd), replyFd_(replyFd), readChunk_(kReadChunk) {}

DevToolsPipe::~DevToolsPipe() {
  Terminate(std::chrono::milliseconds(0));
  if (replyFd_ >= 0) ::close(replyFd_);
}

void DevToolsPipe::Send(const nlohmann::json& message) { Send(EncodeMessage(message)); }

void DevToolsPipe::Send(std::string encodedMessage) {
  if (writeClosed_ || encodedMessage.empty()) return;
  queue_.push_back({std::move(encodedMessage), nullptr});
  WriteSome();
}

void OutgoingStream::Append(std::string bytes) {
  if (closed_ || bytes.empty()) return;
  pending_ += bytes.size();
  pieces_.push_back({std::move(bytes), 0});
}

void OutgoingStream::AppendZeros(std::size_t count) {
  if (closed_ || count == 0) return;
  pending_ += count;
  pieces_.push_back({{}, count});
}

std::shared_ptr<OutgoingStream> DevToolsPipe::OpenStream() {
  auto stream = std::make_shared<OutgoingStream>();
  if (!writeClosed_) queue_.push_back({{}, stream});
  return stream;
}

std::size_t DevToolsPipe::QueuedBytes() const {
  std::size_t total = 0;
  for (const Outgoing& message : queue_)
    total += message.stream ? message.stream->Pending() : message.bytes.size();
  return total - frontWritten_;
}

namespace {

// Answers false when the pipe takes no more for now; throws on failures other
// than a reader that has gone (EPIPE, reported as written < 0 with errno set).
ssize_t WriteOnce(int fd, const char* data, std::size_t size) {
  while (true) {
    const ssize_t written = ::write(fd, data, size);
    if (written >= 0 || errno != EINTR) return written;
  }
}

bool WouldBlock(ssize_t written) {
  return written == 0 || (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

}  // namespace

// Writes the stream's pieces; true once it is closed and all written.
bool DevToolsPipe::WriteStream(OutgoingStream& stream, bool refill) {
  static const std::array<char, std::size_t{64} << 10U> kZeros{};
  while (!writeClosed_) {
    if (stream.pieces_.empty()) {
      if (stream.closed_ || !refill || !stream.refill_) break;
      stream.refill_();
      if (stream.pieces_.empty()) break;  // nothing more for now
      continue;
    }
    OutgoingStream::Piece& piece = stream.pieces_.front();
    const std::size_t size = piece.zeros != 0 ? piece.zeros : piece.bytes.size();
    const std::size_t left = size - stream.frontWritten_;
    const char* data = piece.zeros != 0 ? kZeros.data() : piece.bytes.data() + stream.frontWritten_;
    const ssize_t written =
        WriteOnce(commandFd_, data, piece.zeros != 0 ? std::min(left, kZeros.size()) : left);
    if (WouldBlock(written)) {
      writeBlocked_ = true;
      return false;
    }
    if (written < 0) {
      if (errno != EPIPE)
        throw std::system_error(errno, std::generic_category(), "writing to Chromium's DevTools pipe");
      writeClosed_ = true;
      return false;
    }
    stream.frontWritten_ += static_cast<std::size_t>(written);
    stream.pending_ -= static_cast<std::size_t>(written);
    if (stream.frontWritten_ == size) {
      stream.pieces_.pop_front();
      stream.frontWritten_ = 0;
    }
  }
  return stream.closed_ && stream.pieces_.empty();
}

void DevToolsPipe::WriteSome(bool refill) {
  writeBlocked_ = false;
  while (!queue_.empty() && !writeClosed_) {
    Outgoing& front = queue_.front();
    if (front.stream) {
      // Held: a refill may queue further messages behind it.
      const std::shared_ptr<OutgoingStream> stream = front.stream;
      if (!WriteStream(*stream, refill)) {
        if (writeClosed_) break;
        return;  // the pipe is full, or the stream waits for its next piece
      }
      stream->refill_ = nullptr;
      queue_.pop_front();
      continue;
    }
    const ssize_t written =
        WriteOnce(commandFd_, front.bytes.data() + frontWritten_, front.bytes.size() - frontWritten_);
    if (WouldBlock(written)) {
      writeBlocked_ = true;
      return;
    }
    if (written < 0) {
      if (errno != EPIPE)
        throw std::system_error(errno, std::generic_category(), "writing to Chromium's DevTools pipe");
      writeClosed_ = true;
      break;
    }
    frontWritten_ += static_cast<std::size_t>(written);
    if (frontWritten_ == front.bytes.size()) {
      queue_.pop_front();
      frontWritten_ = 0;
    }
  }
  // Chromium is gone or closed its end: nothing queued can arrive any more.
  if (writeClosed_) DropQueue();
}

void DevToolsPipe::ReadSome() {
  std::size_t taken = 0;
  while (!eof_ && taken < kReadBudget) {
    const ssize_t got = ::read(replyFd_, readChunk_.data(), readChunk_.size());
    if (got > 0) {
      reader_.Append(readChunk_.data(), static_cast<std::size_t>(got));
      // Nothing read stays behind here (a binding call carries a password).
      std::fill_n(readChunk_.begin(), got, '\0');
      taken += static_cast<std::size_t>(got);
    } else if (got == 0) {
      eof_ = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      mayRead_ = false;  // empty: the next read waits for a hint
      return;
    } else {
      throw std::system_error(errno, std::generic_category(), "reading Chromium's DevTools pipe");
    }
  }
}

std::optional<nlohmann::json> DevToolsPipe::NextMessage() {
  if (deferredError_) std::rethrow_exception(std::exchange(deferredError_, nullptr));
  return reader_.Next();
}

// Sleeps until a pipe end is ready or the deadline passes. The reply end is
// watched even when only writing, so neither side can stall the other on a
// full pipe; once at EOF it is left out, as it would wake us forever.
void DevToolsPipe::Await(bool wantWrite, Clock::time_point deadline) {
  if (alongside_) alongside_();
  std::array<pollfd, 3> fds{};
  fds[0] = {.fd = eof_ ? -1 : replyFd_, .events = POLLIN, .revents = 0};
  fds[1] = {.fd = wantWrite && !writeClosed_ ? commandFd_ : -1, .events = POLLOUT, .revents = 0};
  fds[2] = {.fd = alongside_ ? alongsideFd_ : -1, .events = POLLIN, .revents = 0};
  if (fds[0].fd < 0 && fds[1].fd < 0) return;
  if (::poll(fds.data(), fds.size(), PollTimeout(deadline)) < 0 && errno != EINTR) {
    throw std::system_error(errno, std::generic_category(), "waiting on Chromium's DevTools pipe");
  }
  if ((fds[2].revents & POLLIN) != 0 && alongside_) alongside_();
}

bool DevToolsPipe::Flush(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    WriteSome(true);
    if (queue_.empty()) return !writeClosed_;
    ReadSome();
    if (Clock::now() >= deadline) return false;
    Await(true, deadline);
  }
}

std::vector<nlohmann::json> DevToolsPipe::Poll(std::size_t maxMessages) {
  WriteSome(true);
  if (!readHints_ || mayRead_) ReadSome();
  std::vector<nlohmann::json> messages;
  while (messages.size() < maxMessages) {
    try {
      std::optional<nlohmann::json> message = NextMessage();
      if (!message) break;
      messages.push_back(std::move(*message));
    } catch (const ProtocolError&) {
      if (messages.empty()) throw;
      deferredError_ = std::current_exception();
      break;
    }
  }
  return messages;
}

std::optional<nlohmann::json> DevToolsPipe::WaitForMessage(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    WriteSome(true);
    if (std::optional<nlohmann::json> message = NextMessage()) return message;
    ReadSome();
    if (std::optional<nlohmann::json> message = NextMessage()) return message;
    if (eof_ || Clock::now() >= deadline) return std::nullopt;
    Await(!queue_.empty(), deadline);
  }
}

bool DevToolsPipe::PipeClosed() const { return eof_; }

bool DevToolsPipe::IsRunning() { return !Reap(false); }

// True once the child has been reaped (by this call or an earlier one).
bool DevToolsPipe::Reap(bool block) {
  while (!reaped_) {
    int status = 0;
    const pid_t result = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (result == pid_ || (result < 0 && errno == ECHILD)) {
      reaped_ = true;
    } else if (result == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool DevToolsPipe::WaitForExit(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!Reap(false)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kReapInterval);
  }
  return true;
}

// End of input is Chromium's own cue to shut down, so closing our end first
// gives it the chance to exit cleanly before any signal.
void DevToolsPipe::CloseCommandPipe() {
  if (commandFd_ >= 0) ::close(commandFd_);
  commandFd_ = -1;
  writeClosed_ = true;
  DropQueue();
}

void DevToolsPipe::DropQueue() {
  for (Outgoing& message : queue_) {
    if (message.stream) message.stream->refill_ = nullptr;  // it may hold its own feeder
  }
  queue_.clear();
  frontWritten_ = 0;
}

// The group's id stays reserved while any member lives, so signalling it
// cannot reach a stranger; once it has been seen empty it is never used again.
bool DevToolsPipe::WaitForGroupExit(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!groupGone_) {
    if (::kill(-pid_, 0) != 0 && errno == ESRCH) {
      groupGone_ = true;
    } else if (Clock::now() >= deadline) {
      return false;
    } else {
      std::this_thread::sleep_for(kReapInterval);
    }
  }
  return true;
}

// Chromium's helpers finish shutting down just after the browser process;
// they still write into the profile then, so the owner may only remove it
// once they are gone.
void DevToolsPipe::EndProcessGroup() {
  if (WaitForGroupExit(kHelperWait)) return;
  ::kill(-pid_, SIGKILL);
  WaitForGroupExit(kHelperWait);
}

void DevToolsPipe::Terminate(std::chrono::milliseconds grace) {
  CloseCommandPipe();
  if (!WaitForExit(grace)) {
    ::kill(pid_, SIGTERM);
    if (!WaitForExit(kSigtermWait)) {
      ::kill(-pid_, SIGKILL);
      Reap(true);
    }
  }
  EndProcessGroup();
}

}  // namespace plexo::chromium::devtools
