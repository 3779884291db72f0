#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/engine/http.h"

namespace plexo::chromium::net {

// How the body of an answer ends.
enum class BodyFraming { kNone, kLength, kChunked, kUntilClose };

// The final head of an answer (interim 1xx heads are skipped).
struct ResponseHead {
  int minorVersion = 1;
  int status = 0;
  std::string reason;
  // As the server sent them: names' case, order and repeats kept.
  engine::HeaderMultimap headers;
  BodyFraming framing = BodyFraming::kNone;
  std::uint64_t contentLength = 0;  // for BodyFraming::kLength
  // The server lets the connection carry another request once this answer
  // has been read to its end.
  bool keepAlive = false;
};

// Bounds on what the parser holds at once, in line with Chromium's own.
struct ParserLimits {
  std::size_t maxHeadBytes = std::size_t{256} << 10;  // all heads of one answer, 1xx included
  std::size_t maxLineBytes = std::size_t{64} << 10;   // one status or header line
  std::size_t maxHeaderLines = 1000;                  // per head
  std::size_t maxChunkLineBytes = 4096;               // chunk size and extensions
  std::size_t maxTrailerBytes = std::size_t{64} << 10;
};

// Receives what the parser reads. Must not feed the parser again.
class ResponseSink {
 public:
  virtual void OnHead(ResponseHead head) = 0;
  // A piece of the body, framing removed; valid only during the call.
  virtual void OnBody(std::string_view piece) = 0;

 protected:
  ResponseSink() = default;
  ~ResponseSink() = default;
  ResponseSink(const ResponseSink&) = default;
  ResponseSink& operator=(const ResponseSink&) = default;
};

// Reads one HTTP/1.1 answer from the bytes of a connection, in pieces of any
// size: the same bytes give the same head, body and outcome however they are
// split. Strict where a lenient reading would let the server's framing be
// misread (and so let a body run into the next answer): obs-fold, bad
// lengths, bad chunk sizes and missing chunk line ends fail the answer.
class ResponseParser {
 public:
  // headRequest: the answer to a HEAD, which has no body whatever it says.
  explicit ResponseParser(bool headRequest, ParserLimits limits = {});

  // Reads bytes that follow the ones fed before. Returns how many belong to
  // this answer: all of them while it goes on, fewer when it ended or failed
  // within them.
  std::size_t Feed(std::string_view data, ResponseSink& sink);
  // The connection ended: a body read until the close ends there, every
  // other unfinished answer fails.
  void Close();

  // Body bytes that may be taken straight from the connection and handed on
  // by the caller (the rest of a length or of a chunk; no bound for a body
  // read until the close); 0 while the parser must see the bytes itself.
  [[nodiscard]] std::uint64_t DirectBodyBytes() const;
  // The caller handed on that many of them (at most DirectBodyBytes()).
  void SkipBody(std::uint64_t count);

  [[nodiscard]] bool done() const { return state_ == State::kDone; }
  [[nodiscard]] bool failed() const { return state_ == State::kFailed; }
  // The engine's net error of a failed answer, and why, for the log.
  [[nodiscard]] int error() const { return error_; }
  [[nodiscard]] const std::string& failure() const { return failure_; }
  // Whether any byte of the answer arrived.
  [[nodiscard]] bool started() const { return started_; }
  // Known once the final head is in.
  [[nodiscard]] bool keepAlive() const { return keepAlive_; }

 private:
  enum class State {
    kStatusLine,
    kHeaderLine,
    kLengthBody,
    kUntilClose,
    kChunkSize,
    kChunkData,
    kChunkCr,
    kChunkLf,
    kTrailer,
    kDone,
    kFailed,
  };

  // Gathers bytes up to a line feed into line_; true once the line is whole.
  bool TakeLine(std::string_view data, std::size_t& at, std::size_t limit, int error);
  void OnStatusLine();
  void OnHeaderLine(ResponseSink& sink);
  void EndHead(ResponseSink& sink);
  void OnChunkSizeLine();
  void OnTrailerLine();
  void Fail(int error, std::string why);

  bool headRequest_;
  ParserLimits limits_;
  State state_ = State::kStatusLine;
  int error_ = 0;
  std::string failure_;
  bool started_ = false;
  bool keepAlive_ = false;
  std::string line_;
  std::size_t headBytes_ = 0;
  std::size_t trailerBytes_ = 0;
  ResponseHead head_;
  std::uint64_t remaining_ = 0;  // of the length or the chunk
};

}  // namespace plexo::chromium::net
