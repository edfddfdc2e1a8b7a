/*
 * Tests how a request is read from bytes that arrive in arbitrary pieces. declaredBodyLength and
 * expectsContinue are tried on head text alone; RequestReader is fed through append, whose
 * returned state says whether to go on reading, use the request or refuse it. The head must be
 * complete before the body's length is known, and the body then ends by Content-Length or by the
 * last chunk. Both complete and refused are final: later bytes do not change them.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/HttpRequest.hpp"

namespace corvane::server {
namespace {

TEST(HttpRequestTest, DeclaredBodyLengthFollowsTheHeaderRules) {
  // A value that is no whole number, is negative or does not fit 64 bits counts as 0 and is not an
  // error. The first Content-Length line wins, and a blank between name and colon makes it another
  // name. The literal with the no-break space is split in two because the hex escape would
  // otherwise take in the digits of 12.
  const struct {
    std::string head;
    std::int64_t length;
  } cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 5", 5},
      {"POST / HTTP/1.1\r\ncontent-length:5", 5},
      {"POST / HTTP/1.1\r\nCONTENT-LENGTH: \t 17 \t", 17},
      {"POST / HTTP/1.1\r\nContent-Length:\xC2\xA0" "12\xE2\x80\x83", 12},  // no-break and em spaces
      {"POST / HTTP/1.1\r\nContent-Length: +7", 7},
      {"POST / HTTP/1.1\r\nContent-Length: 5:9", 5},
      {"POST / HTTP/1.1\r\nContent-Length::5", 5},
      {"POST / HTTP/1.1\r\nContent-Length : 5", 0},
      {"POST / HTTP/1.1\r\nContent-Length:", 0},
      {"POST / HTTP/1.1\r\nContent-Length: five", 0},
      {"POST / HTTP/1.1\r\nContent-Length: 1 2", 0},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999", 0},
      {"POST / HTTP/1.1\r\nContent-Length: -5", 0},
      {"POST / HTTP/1.1\r\nHost: x", 0},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 9", 3},
      {"POST / HTTP/1.1\r\nX-Content-Length: 4\r\nContent-Length: 6", 6},
      {"POST / HTTP/1.1\r\n\r\nContent-Length: 8", 8},  // empty lines are dropped
      {"POST / HTTP/1.1\nContent-Length: 8", 0},        // a lone LF does not end a line
      {"POST / HTTP/1.1\r\nContent-Length: 4\xE2\x80\xA8", 0},  // a line separator is no space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(declaredBodyLength(c.head), c.length) << c.head;
  }
}

TEST(HttpRequestTest, AnExpectationOf100ContinueIsReadFromTheHead) {
  // Name and value are compared without regard to case and with the blanks around the value
  // removed, but the value must match as a whole: a list that merely contains 100-continue does
  // not count.
  const struct {
    std::string head;
    bool expects;
  } cases[] = {
      {"POST / HTTP/1.1\r\nExpect: 100-continue", true},
      {"POST / HTTP/1.1\r\nexpect:100-Continue", true},
      {"POST / HTTP/1.1\r\nHost: x\r\nEXPECT: \t100-CONTINUE \t\r\nContent-Length: 4", true},
      {"POST / HTTP/1.1\r\nExpect: 100-continue, other", false},
      {"POST / HTTP/1.1\r\nExpect: 200-ok", false},
      {"POST / HTTP/1.1\r\nExpect:", false},
      {"POST / HTTP/1.1\r\nExpect : 100-continue", false},
      {"POST / HTTP/1.1\r\nX-Expect: 100-continue", false},
      {"POST / HTTP/1.1\r\nExpect: nothing\r\nExpect: 100-continue", false},  // the first line counts
      {"POST / HTTP/1.1\r\nHost: x", false},
      {"POST / HTTP/1.0\r\nExpect: 100-continue", false},  // HTTP/1.0 expectations are ignored
      {"Expect: 100-continue", false},                       // the request line is no header
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(expectsContinue(c.head), c.expects) << c.head;
}

// The head is known (and how much of the body is missing) as soon as the CR LF CR LF arrives,
// before the body.
TEST(HttpRequestTest, TheHeadIsKnownBeforeTheBody) {
  RequestReader reader;
  EXPECT_EQ(reader.append("POST / HTTP/1.1\r\nContent-Length: 10\r\n"), RequestReader::State::incomplete);
  EXPECT_FALSE(reader.headComplete());
  // Content-Length has already arrived here, but it is not used until the head is complete, so 0
  // does not yet mean that nothing is missing.
  EXPECT_EQ(reader.unreadBodyBytes(), 0u);
  // This CR LF joins the one that ended the previous piece, so the end of the head has to be found
  // across two appends. Three of the ten body bytes come with it, which leaves 7.
  EXPECT_EQ(reader.append("\r\nabc"), RequestReader::State::incomplete);
  EXPECT_TRUE(reader.headComplete());
  EXPECT_EQ(reader.head(), "POST / HTTP/1.1\r\nContent-Length: 10");
  EXPECT_EQ(reader.unreadBodyBytes(), 7u);
  // Counts everything received, the blank line included: 37 bytes from the first piece and 5 from
  // the second.
  EXPECT_EQ(reader.bufferedBytes(), 42u);
  EXPECT_EQ(reader.append("defghijXYZ"), RequestReader::State::complete);
  EXPECT_EQ(reader.unreadBodyBytes(), 0u);
  EXPECT_EQ(reader.body(), "abcdefghij");
}

TEST(HttpRequestTest, ARequestIsCompleteOnceItsDeclaredBodyHasArrived) {
  const std::string request = "POST /v1/audio/speech HTTP/1.1\r\nContent-Length: 11\r\n\r\n{\"input\":1}";
  // Every way of cutting the request into two pieces, and one byte at a time.
  for (std::size_t cut = 0; cut <= request.size(); ++cut) {
    // The cuts at 0 and at the full size each make one of the two pieces empty: an empty append
    // must neither disturb a fresh reader nor undo a finished one.
    RequestReader reader;
    const auto first = reader.append(request.substr(0, cut));
    EXPECT_EQ(first, cut == request.size() ? RequestReader::State::complete : RequestReader::State::incomplete) << cut;
    EXPECT_EQ(reader.append(request.substr(cut)), RequestReader::State::complete) << cut;
    EXPECT_EQ(reader.head(), "POST /v1/audio/speech HTTP/1.1\r\nContent-Length: 11");
    EXPECT_EQ(reader.body(), "{\"input\":1}");
  }
  RequestReader reader;
  // Stops one byte short, so that the last byte alone must turn the state to complete.
  for (std::size_t i = 0; i + 1 < request.size(); ++i) {
    ASSERT_EQ(reader.append(request.substr(i, 1)), RequestReader::State::incomplete) << i;
  }
  EXPECT_EQ(reader.append(request.substr(request.size() - 1)), RequestReader::State::complete);
  EXPECT_EQ(reader.body(), "{\"input\":1}");
}

TEST(HttpRequestTest, BytesAfterTheBodyAndAfterCompletionAreIgnored) {
  RequestReader reader;
  EXPECT_EQ(reader.append("POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nabcdef"), RequestReader::State::complete);
  EXPECT_EQ(reader.body(), "ab");
  EXPECT_EQ(reader.append("more"), RequestReader::State::complete);
  EXPECT_EQ(reader.body(), "ab");

  RequestReader get;
  EXPECT_EQ(get.append("GET /v1/models HTTP/1.1\r\n\r\n"), RequestReader::State::complete);
  EXPECT_EQ(get.body(), "");
  RequestReader negative;
  // The negative length counts as 0, so the request is complete at the end of its head instead of
  // waiting for a body.
  EXPECT_EQ(negative.append("POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n"), RequestReader::State::complete);
  EXPECT_EQ(negative.body(), "");
}

TEST(HttpRequestTest, TheHeadEndsOnlyAtCrLfCrLfAndIsDecodedWithReplacements) {
  RequestReader loneLineFeeds;
  EXPECT_EQ(loneLineFeeds.append("GET /v1/models HTTP/1.1\n\n"), RequestReader::State::incomplete);
  // The buffer now ends in a single CR LF after lone line feeds; the next CR LF makes up the four
  // bytes that end a head.
  EXPECT_EQ(loneLineFeeds.append("Host: x\n\n\r\n"), RequestReader::State::incomplete);
  EXPECT_EQ(loneLineFeeds.append("\r\n"), RequestReader::State::complete);

  RequestReader invalid;
  ASSERT_EQ(invalid.append("GET /v1/models\xFF\xC3 HTTP/1.1\r\n\r\n"), RequestReader::State::complete);
  // FF can never occur in UTF-8, and C3 lacks its second byte; each becomes a replacement
  // character of its own, and the space after C3 is kept.
  EXPECT_EQ(invalid.head(), "GET /v1/models\xEF\xBF\xBD\xEF\xBF\xBD HTTP/1.1");
}

TEST(HttpRequestTest, HeadsAndBodiesOverTheirLimitsAreRefused) {
  const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  // A head of exactly the limit is read; one byte more is refused, whether or not its end came.
  std::string head = "GET /v1/models HTTP/1.1\r\n";
  while (head.size() + line.size() < kMaxHeadBytes) head += line;
  // The loop stops before a further line would reach the limit; the rest is filled with an
  // unfinished header line, so the head has exactly kMaxHeadBytes without the CR LF CR LF, which
  // does not count toward the limit.
  head += std::string(kMaxHeadBytes - head.size(), 'b');
  ASSERT_EQ(head.size(), kMaxHeadBytes);
  RequestReader atLimit;
  EXPECT_EQ(atLimit.append(head + "\r\n\r\n"), RequestReader::State::complete);
  RequestReader overLimit;
  EXPECT_EQ(overLimit.append(head + "b\r\n\r\n"), RequestReader::State::refused);
  RequestReader neverEnding;
  // Three bytes over the limit could still be the start of the CR LF CR LF, so the reader waits.
  // With a fourth and no end found, the head is certainly too long.
  EXPECT_EQ(neverEnding.append(head + "bbb"), RequestReader::State::incomplete);
  EXPECT_EQ(neverEnding.append("b"), RequestReader::State::refused);
  EXPECT_EQ(neverEnding.append("\r\n\r\n"), RequestReader::State::refused);

  RequestReader bodyAtLimit;
  // The declared length decides before any body arrives: 8388608 is accepted and waits for its
  // data, while one more is refused at the end of the head.
  EXPECT_EQ(bodyAtLimit.append("POST / HTTP/1.1\r\nContent-Length: 8388608\r\n\r\n"), RequestReader::State::incomplete);
  EXPECT_EQ(bodyAtLimit.append(std::string(kMaxBodyBytes, 'x')), RequestReader::State::complete);
  EXPECT_EQ(bodyAtLimit.body().size(), kMaxBodyBytes);
  RequestReader bodyOverLimit;
  EXPECT_EQ(bodyOverLimit.append("POST / HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n"), RequestReader::State::refused);
  // The largest signed 64-bit number still parses, unlike the 20-digit one above that counts as 0;
  // adding anything to it would overflow.
  RequestReader huge;
  EXPECT_EQ(huge.append("POST / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n"), RequestReader::State::refused);

  // The 400 answer says which limit was broken.
  const std::string headTooLong = "The request's head is longer than 65536 bytes.\n";
  const std::string bodyTooLong = "The request's body is longer than 8388608 bytes.\n";
  EXPECT_EQ(overLimit.refusal(), headTooLong);
  EXPECT_EQ(neverEnding.refusal(), headTooLong);
  EXPECT_EQ(bodyOverLimit.refusal(), bodyTooLong);
  EXPECT_EQ(huge.refusal(), bodyTooLong);
  EXPECT_EQ(atLimit.refusal(), "");
  EXPECT_EQ(overLimit.refusalKind(), RequestReader::Refusal::headTooLong);
  EXPECT_EQ(bodyOverLimit.refusalKind(), RequestReader::Refusal::bodyTooLong);
  EXPECT_EQ(atLimit.refusalKind(), RequestReader::Refusal::none);
}

// A body sent in chunks ("Transfer-Encoding: chunked", as clients send a body whose length they
// do not know beforehand) is the chunks' data, whole once the last chunk and its trailer have
// come, however the bytes are split; Content-Length then does not count. A broken chunk is
// refused, and so is data over the body limit.
TEST(HttpRequestTest, AChunkedBodyIsTheChunksData) {
  const std::string head = "POST /v1/audio/speech HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are hexadecimal: c announces the 12 bytes of "Hello there." and A the ten digits,
  // despite the Content-Length of 2. The body stays empty until the request is complete, even when
  // whole chunks have arrived. In "5\r\nHello!" the exclamation mark stands where the chunk's CR
  // must be, and 5000 zeros are a size line that does not end.
  const struct {
    std::string request;
    RequestReader::State state;
    std::string body;
  } cases[] = {
      {head + "5\r\nHello\r\n7\r\n there.\r\n0\r\n\r\n", RequestReader::State::complete, "Hello there."},
      {head + "c;name=value\r\nHello there.\r\n0\r\nX-Trailer: 1\r\n\r\nafter", RequestReader::State::complete,
       "Hello there."},
      {"POST / HTTP/1.1\r\ntransfer-encoding:  Chunked \r\nContent-Length: 2\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
       RequestReader::State::complete, "0123456789"},
      {head + "0\r\n\r\n", RequestReader::State::complete, ""},
      {head + "5\r\nHello\r\n0\r\n", RequestReader::State::incomplete, ""},  // the trailer's end is to come
      {head + "5\r\nHel", RequestReader::State::incomplete, ""},
      {head + "x\r\nHello\r\n", RequestReader::State::refused, ""},
      {head + "5\r\nHello!\r\n", RequestReader::State::refused, ""},
      {head + "\r\n", RequestReader::State::refused, ""},
      {head + std::string(5000, '0'), RequestReader::State::refused, ""},
      {head + "800001\r\n", RequestReader::State::refused, ""},  // one byte over the body limit
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {c.request.size(), std::size_t{1}, std::size_t{3}}) {
      RequestReader reader;
      RequestReader::State state = RequestReader::State::incomplete;
      // Only the state after the last piece is compared, so a refusal that came earlier has to
      // persist through the remaining appends.
      for (std::size_t at = 0; at < c.request.size(); at += piece) state = reader.append(c.request.substr(at, piece));
      EXPECT_EQ(state, c.state) << c.request << " in pieces of " << piece;
      EXPECT_EQ(reader.body(), c.body) << c.request << " in pieces of " << piece;
    }
  }
  RequestReader broken;
  broken.append(head + "5\r\nHello!\r\n");
  EXPECT_EQ(broken.refusalKind(), RequestReader::Refusal::brokenChunks);
  EXPECT_EQ(broken.refusal(), "The request's chunked body does not follow the chunk format.\n");
  RequestReader tooLong;
  // 800000 in hexadecimal is exactly the limit, so the first chunk passes; the size line of the
  // second brings the sum one byte over, though neither chunk is too long by itself.
  tooLong.append(head + "800000\r\n" + std::string(kMaxBodyBytes, 'x') + "\r\n1\r\n");
  EXPECT_EQ(tooLong.refusalKind(), RequestReader::Refusal::bodyTooLong);
}

}  // namespace
}  // namespace corvane::server
