/*
 * Feeds raw HTTP/1.1 answers to ResponseParser and checks the head, body, end and error it arrives
 * at. Run drives one parser over the bytes in chosen pieces, a Recorder copies what the sink
 * receives into an Outcome, and Parse repeats the run with other cuts and demands the same
 * Outcome. The tests below are tables of byte strings that go through Parse, so a row also checks
 * that a result does not depend on how the bytes arrive, up to the size where Parse stops
 * repeating.
 */
#include "platform/chromium/net/response_parser.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/engine/objects.h"

namespace plexo::chromium::net {
namespace {

namespace net_error = engine::net_error;
using ::testing::ElementsAre;
using ::testing::Pair;

// Everything a run is compared by. The defaulted equality covers each field, so a field added here
// must come out the same for every way of cutting the bytes.
struct Outcome {
  bool headSeen = false;
  int status = 0;
  std::string reason;
  engine::HeaderMultimap headers;
  bool keepAlive = false;
  std::string body;
  bool done = false;
  int error = 0;
  std::size_t consumed = 0;  // bytes of the answer, when it is done
  bool operator==(const Outcome&) const = default;
};

// Holds only a reference, so the Outcome must outlive it. Run writes to that same Outcome when it
// takes body bytes directly, which keeps both routes in one body string in order.
class Recorder final : public ResponseSink {
 public:
  explicit Recorder(Outcome& out) : out_(out) {}
  void OnHead(ResponseHead head) override {
    // Interim answers such as 100 and 103 must stay inside the parser; only the final head may
    // arrive here.
    EXPECT_FALSE(out_.headSeen) << "a second head";
    out_.headSeen = true;
    out_.status = head.status;
    out_.reason = head.reason;
    out_.headers = head.headers;
    out_.keepAlive = head.keepAlive;
  }
  void OnBody(std::string_view piece) override {
    EXPECT_FALSE(piece.empty());
    out_.body.append(piece);
  }

 private:
  Outcome& out_;
};

// Feeds the bytes cut at the given offsets. direct: body bytes are taken
// past the parser, as the connection takes them from the socket.
Outcome Run(std::string_view bytes, bool headRequest, bool close, std::vector<std::size_t> cuts = {},
            bool direct = false) {
  ResponseParser parser(headRequest);
  Outcome out;
  Recorder sink(out);
  std::size_t start = 0;
  // The end of the input is the last cut, so {3} on 10 bytes gives pieces of 3 and 7. Offsets must
  // be in ascending order, because each piece starts where the previous one stopped.
  cuts.push_back(bytes.size());
  for (const std::size_t cut : cuts) {
    std::string_view piece = bytes.substr(start, cut - start);
    start = cut;
    // One piece may take several turns, for instance head first and then body. The loop ends as
    // soon as the answer is whole or broken, so bytes of a following answer are never offered. A
    // Feed that kept taking 0 bytes without reaching either state would spin here.
    while (!piece.empty() && !parser.done() && !parser.failed()) {
      // Asked again on every turn, because the number changes as the parser moves on; 0 sends the
      // bytes through Feed.
      const std::uint64_t straight = direct ? parser.DirectBodyBytes() : 0;
      if (straight > 0) {
        // The minimum is taken in 64 bits before narrowing, so a huge declared length can't be
        // truncated first. With 5 bytes left and the piece helloNEXT, 5 are taken and NEXT
        // remains.
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(straight, piece.size()));
        out.body.append(piece.substr(0, size));
        // The parser never saw these bytes, so it has to be told to count them off; otherwise it
        // would take what follows for more of the body.
        parser.SkipBody(size);
        out.consumed += size;
        piece.remove_prefix(size);
        continue;
      }
      const std::size_t taken = parser.Feed(piece, sink);
      out.consumed += taken;
      piece.remove_prefix(taken);
    }
  }
  // Comes after all the bytes, since the close itself decides some answers: it completes a body
  // without framing, but turns a short Content-Length body into an error.
  if (close) parser.Close();
  out.done = parser.done();
  out.error = parser.error();
  // Where a fault is noticed depends on the pieces; that it is does not.
  if (!out.done) out.consumed = 0;
  return out;
}

// The outcome of the bytes in one piece, checked against every other way
// of cutting them: at each single offset, byte by byte, and with the body
// taken past the parser.
Outcome Parse(std::string_view bytes, bool headRequest = false, bool close = false) {
  Outcome whole = Run(bytes, headRequest, close);
  // The single cuts below parse n bytes n - 1 times, so the work grows with the square of the
  // size. Larger inputs are checked in one piece only.
  if (bytes.size() > 4096) return whole;
  std::vector<std::size_t> everyByte;
  // Starts at 1 because a cut at 0 would only add an empty piece. Four bytes give cuts 1, 2 and 3,
  // and Run adds the 4.
  for (std::size_t i = 1; i < bytes.size(); ++i) everyByte.push_back(i);
  EXPECT_EQ(Run(bytes, headRequest, close, everyByte), whole) << "byte by byte";
  EXPECT_EQ(Run(bytes, headRequest, close, everyByte, true), whole) << "byte by byte, body taken directly";
  EXPECT_EQ(Run(bytes, headRequest, close, {}, true), whole) << "body taken directly";
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    EXPECT_EQ(Run(bytes, headRequest, close, {cut}), whole) << "cut at " << cut;
  }
  return whole;
}

TEST(ResponseParserTest, BodyEndsWhereItsFramingSays) {
  // Only the status line: each row adds its own headers and the blank line that ends the head.
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const struct {
    const char* name;
    std::string bytes;
    bool headRequest;
    bool close;  // the connection ends after the bytes
    // Body bytes delivered before a fault still count. When hello! arrives in a chunk of size 5,
    // hello is expected together with kInvalidChunkedEncoding.
    const char* body;
    // The chunk size 1000000000000000 is hex for 2^60, the first value that needs 61 bits, and is
    // refused from the size line alone.
    int error;              // 0: the answer is whole
    std::size_t after = 0;  // bytes past the answer's end
  } cases[] = {
      {"length", ok + "Content-Length: 5\r\n\r\nhelloNEXT", false, false, "hello", 0, 4},
      {"length zero", ok + "Content-Length: 0\r\n\r\n", false, false, "", 0},
      {"the same length twice", ok + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", false, false,
       "hello", 0},
      {"the same length as a list", ok + "Content-Length: 5, 5\r\n\r\nhello", false, false, "hello", 0},
      {"lengths that disagree", ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello", false, false, "",
       net_error::kResponseHeadersMultipleContentLength},
      {"a list that disagrees", ok + "Content-Length: 5, 6\r\n\r\nhello", false, false, "",
       net_error::kResponseHeadersMultipleContentLength},
      {"negative length", ok + "Content-Length: -5\r\n\r\nhello", false, false, "",
       net_error::kInvalidHttpResponse},
      {"signed length", ok + "Content-Length: +5\r\n\r\nhello", false, false, "",
       net_error::kInvalidHttpResponse},
      {"empty length", ok + "Content-Length: \r\n\r\nhello", false, false, "",
       net_error::kInvalidHttpResponse},
      {"hex length", ok + "Content-Length: 0x5\r\n\r\nhello", false, false, "",
       net_error::kInvalidHttpResponse},
      {"length with a gap", ok + "Content-Length: 5 5\r\n\r\nhello", false, false, "",
       net_error::kInvalidHttpResponse},
      {"length cut by the close", ok + "Content-Length: 10\r\n\r\nhello", false, true, "hello",
       net_error::kContentLengthMismatch},
      {"HEAD has no body", ok + "Content-Length: 5\r\n\r\nhello", true, false, "", 0, 5},
      {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", false, false, "", 0,
       5},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false,
       false, "", 0, 5},
      {"no framing: until the close", ok + "\r\nall of it", false, true, "all of it", 0},
      {"chunked",
       ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;name=\"v\"\r\n world\r\n0\r\n\r\nNEXT", false,
       false, "hello world", 0, 4},
      {"chunked, hex sizes, trailers",
       ok + "Transfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n1a \r\n" + std::string(26, 'z') +
           "\r\n0\r\nChecksum: 1\r\nX: 2\r\n\r\n",
       false, false, "0123456789zzzzzzzzzzzzzzzzzzzzzzzzzz", 0},
      {"chunked, bare line feeds", ok + "Transfer-Encoding: chunked\n\n2\nok\n0\n\n", false, false, "ok", 0},
      {"chunked last among codings", ok + "Transfer-Encoding: gzip, Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       false, false, "ok", 0},
      {"chunked wins over a length",
       ok + "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", false, false,
       "ok", 0},
      {"a coding that ends in another: until the close",
       ok + "Transfer-Encoding: chunked, gzip\r\n\r\n2\r\nok", false, true, "2\r\nok", 0},
      {"invalid chunk size", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\nmore\r\n0\r\n\r\n",
       false, false, "hello", net_error::kInvalidChunkedEncoding},
      {"chunk size with 0x", ok + "Transfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n0\r\n\r\n", false, false,
       "", net_error::kInvalidChunkedEncoding},
      {"signed chunk size", ok + "Transfer-Encoding: chunked\r\n\r\n+5\r\nhello\r\n0\r\n\r\n", false, false,
       "", net_error::kInvalidChunkedEncoding},
      {"empty chunk size", ok + "Transfer-Encoding: chunked\r\n\r\n\r\nhello\r\n0\r\n\r\n", false, false, "",
       net_error::kInvalidChunkedEncoding},
      {"chunk size led by a space", ok + "Transfer-Encoding: chunked\r\n\r\n 5\r\nhello\r\n0\r\n\r\n", false,
       false, "", net_error::kInvalidChunkedEncoding},
      {"chunk size past 60 bits", ok + "Transfer-Encoding: chunked\r\n\r\n1000000000000000\r\nhello", false,
       false, "", net_error::kInvalidChunkedEncoding},
      {"chunk data longer than its size", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello!\r\n0\r\n\r\n",
       false, false, "hello", net_error::kInvalidChunkedEncoding},
      {"CR without LF after chunk data", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\rX0\r\n\r\n",
       false, false, "hello", net_error::kInvalidChunkedEncoding},
      {"chunked cut by the close", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", false, true, "hel",
       net_error::kIncompleteChunkedEncoding},
      {"chunked cut before the last chunk", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", false,
       true, "hello", net_error::kIncompleteChunkedEncoding},
      {"chunked cut inside the trailers", ok + "Transfer-Encoding: chunked\r\n\r\n0\r\nX: 1\r\n", false, true,
       "", net_error::kIncompleteChunkedEncoding},
      {"interim answers skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n" + ok +
           "Content-Length: 2\r\n\r\nok",
       false, false, "ok", 0},
      {"a protocol switch", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", false, false, "",
       net_error::kInvalidHttpResponse},
      {"nothing before the close", "", false, true, "", net_error::kEmptyResponse},
      {"closed inside the head", ok + "Content-Le", false, true, "", net_error::kConnectionClosed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = Parse(c.bytes, c.headRequest, c.close);
    EXPECT_EQ(out.body, c.body);
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(out.done, c.error == 0);
    if (c.error == 0) {
      // Bytes past the end must be left for the next answer on the connection: the first row ends
      // in NEXT, so 4 bytes stay unconsumed. Skipped interim heads do count as consumed.
      EXPECT_EQ(out.consumed, c.bytes.size() - c.after);
    }
  }
}

TEST(ResponseParserTest, HeadersArriveAsSentOrTheHeadFails) {
  // Names keep their case and repeated ones stay separate, in order. Only the blanks around a
  // value go, and the comma in b=2, c=3 splits nothing, as merging or splitting would damage
  // cookies.
  const Outcome kept = Parse(
      "HTTP/1.1 200 Fine Today\r\nSet-Cookie: a=1\r\nx-tag:  x  \r\nSet-Cookie: b=2, c=3\r\nX-TAG: y\r\n"
      "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(kept.reason, "Fine Today");
  EXPECT_THAT(kept.headers,
              ElementsAre(Pair("Set-Cookie", "a=1"), Pair("x-tag", "x"), Pair("Set-Cookie", "b=2, c=3"),
                          Pair("X-TAG", "y"), Pair("Content-Length", "0")));
  EXPECT_EQ(Parse("HTTP/1.1 204\r\n\r\n").reason, "");

  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const struct {
    const char* name;
    // A std::string, so that a row can hold a NUL. That row passes its length, 12, because a plain
    // literal would end at the NUL.
    std::string bytes;
  } refused[] = {
      {"folded line", ok + "X-A: 1\r\n  continued\r\n\r\n"},
      {"folded with a tab", ok + "X-A: 1\r\n\tcontinued\r\n\r\n"},
      {"line without colon", ok + "not a header line\r\n\r\n"},
      {"space in a name", ok + "X Bad: 1\r\n\r\n"},
      {"space before the colon", ok + "X-Bad : 1\r\n\r\n"},
      {"empty name", ok + ": 1\r\n\r\n"},
      {"NUL in a value", ok + std::string("X-A: a\0b\r\n\r\n", 12)},
      {"CR inside a value", ok + "X-A: a\rb\r\n\r\n"},
      {"HTTP/2 status line", "HTTP/2 200 OK\r\n\r\n"},
      {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n"},
      {"status run into the reason", "HTTP/1.1 200OK\r\n\r\n"},
      {"status below 100", "HTTP/1.1 099 Low\r\n\r\n"},
      {"not HTTP at all", "ICY 200 OK\r\n\r\n"},
      {"lower-case protocol", "http/1.1 200 OK\r\n\r\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const Outcome out = Parse(c.bytes);
    // The sink must hear nothing of a bad head, even when the fault comes after a good status
    // line.
    EXPECT_FALSE(out.headSeen);
    EXPECT_EQ(out.error, net_error::kInvalidHttpResponse);
  }
}

TEST(ResponseParserTest, HeadsAndTrailersAreBounded) {
  const ParserLimits limits;
  std::string manyLines = "HTTP/1.1 200 OK\r\n";
  // Runs up to and including the limit, so there is one line more than allowed.
  for (std::size_t i = 0; i <= limits.maxHeaderLines; ++i) manyLines += "X-" + std::to_string(i) + ": v\r\n";
  std::string bigHead = "HTTP/1.1 200 OK\r\n";
  while (bigHead.size() <= limits.maxHeadBytes) bigHead += "X-Big: " + std::string(60000, 'a') + "\r\n";
  // Each interim head is complete and only 25 bytes long, so this fails only if the size bound
  // counts them together.
  std::string bigInterims;
  while (bigInterims.size() <= limits.maxHeadBytes) bigInterims += "HTTP/1.1 100 Continue\r\n\r\n";
  std::string bigTrailers = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n";
  // The 100 covers the 50 bytes ahead of the trailers, so that the trailers alone exceed their
  // bound.
  while (bigTrailers.size() <= limits.maxTrailerBytes + 100)
    bigTrailers += "X-T: " + std::string(1000, 't') + "\r\n";
  const struct {
    const char* name;
    std::string bytes;
    int error;
  } cases[] = {
      {"too many header lines", manyLines, net_error::kResponseHeadersTooBig},
      {"a line too long", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(limits.maxLineBytes, 'a'),
       net_error::kResponseHeadersTooBig},
      {"a head too large", bigHead, net_error::kResponseHeadersTooBig},
      {"interim heads without end", bigInterims, net_error::kResponseHeadersTooBig},
      {"a chunk line too long",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;" + std::string(limits.maxChunkLineBytes, 'e'),
       net_error::kInvalidChunkedEncoding},
      {"trailers too large", bigTrailers, net_error::kInvalidChunkedEncoding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault shows before the end of the head is ever seen.
    EXPECT_EQ(Parse(c.bytes).error, c.error);
  }
  // Just under every bound still reads.
  std::string fullHead = "HTTP/1.1 200 OK\r\n";
  // Starts at 1 to leave room for Content-Length, which brings the count to exactly
  // maxHeaderLines: the limit itself is allowed. Lines of the same name count separately.
  for (std::size_t i = 1; i < limits.maxHeaderLines; ++i) fullHead += "X: v\r\n";
  EXPECT_TRUE(Parse(fullHead + "Content-Length: 0\r\n\r\n").done);
}

TEST(ResponseParserTest, ConnectionGoesOnOnlyWhereTheServerLetsIt) {
  const struct {
    const char* head;
    // HTTP/1.1 stays open unless told to close, HTTP/1.0 closes unless told to stay. Close wins
    // over keep-alive in one list, and case does not matter.
    bool keepAlive;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 0\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nConnection: keep-alive, close\r\nContent-Length: 0\r\n\r\n", false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false},
      {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n", true},
      // Framed two ways: the connection can't be trusted past it.
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const Outcome out = Parse(c.head);
    // Not being reusable is no error: the answer is still whole.
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.keepAlive, c.keepAlive);
  }
}

}  // namespace
}  // namespace plexo::chromium::net
