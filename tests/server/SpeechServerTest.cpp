// The server over real loopback sockets, with a fake engine: the wire format, routes, requests
// cut into many segments, refusals, speech tasks off the request queue, and the
// last-request time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/HttpRequest.hpp"
#include "server/Routes.hpp"
#include "server/SpeechServer.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "tests/server/FakeSpeechEngine.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/server/HttpText.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/Polling.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::server {
namespace {

using namespace std::chrono_literals;
using testing::FakeSpeechEngine;
using testing::patternBytesFor;
using testsupport::sendAndReceive;
using testsupport::LoopbackConnection;
using testsupport::Received;

using testing::authorization;
using testing::errorReply;
using testing::kBadRequest;
using testing::notAllowed;
using testing::notFound;
using testing::kModels;
using testing::kSecret;
using testing::reply;
using testing::speechRequest;

// Where the secret is said to live; the server only names it in its 401 answer.
const std::string kSecretFile = "/home/someone/.local/share/Corvane/.server.secret";
// The 401 answer: what is missing and where the secret lies, by the file's name only.
const std::string kUnauthorized = errorReply("401 Unauthorized",
                                    "Speech needs the secret of the account that runs this server: send the header "
                                    "\\\"Authorization: Bearer <secret>\\\" with the secret from the file \\\".server.secret\\\" "
                                    "in the state folder the server was started for", "invalid_request_error", R"("invalid_api_key")");

class SpeechServerTest : public ::testing::Test {
 protected:
  void SetUp() override { restart(); }
  // A new server in place of the running one, with these timings, this heap and these bounds.
  void restart(ServerTimings timings = {}, HeapAccess heap = {}, ReplyHolding holding = {}, RequestHolding requests = {}) {
    server_.reset();
    server_ = std::make_unique<SpeechServer>(engine_, last_, 0, timings, std::move(heap), holding, requests);
    server_->start(SpeechSecret{kSecret, kSecretFile}, [this] { listenerFailed_ = true; });
    port_ = server_->port();
  }
  void TearDown() override {
    engine_.release();
    server_.reset();
    EXPECT_FALSE(listenerFailed_);
  }
  // The server still answers a fresh request.
  void expectServing() { EXPECT_EQ(sendAndReceive(port_, "GET /v1/models HTTP/1.1\r\n\r\n").bytes, kModels); }

  FakeSpeechEngine engine_;
  LastRequestTime last_;
  std::unique_ptr<SpeechServer> server_;
  int port_ = 0;
  std::atomic<bool> listenerFailed_ = false;
};

TEST_F(SpeechServerTest, TheModelListIsAnsweredByteForByteAndTheConnectionCloses) {
  const Received received = sendAndReceive(port_, "GET /v1/models HTTP/1.1\r\n\r\n");
  EXPECT_EQ(received.bytes,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 26\r\nConnection: close\r\n\r\n"
            "{\"data\":[{\"id\":\"rivaru\"}]}");
  EXPECT_TRUE(received.closed);
  EXPECT_FALSE(received.reset);
  EXPECT_NE(server_->port(), 0);
}

// Routes match by method and path, as HTTP clients expect: the query and an absolute-form
// target's scheme and host do not count, HEAD answers GET's head without its body, OPTIONS lists
// the methods a path takes, a wrong method is 405 with them in Allow, another path 404; every
// error says why in a JSON error object.
TEST_F(SpeechServerTest, RoutesMatchByMethodAndPathAndEveryOtherRequestIsAnsweredWithItsStatus) {
  const std::string modelsAllow = "GET, HEAD, OPTIONS";
  const std::string speechAllow = "POST, OPTIONS";
  const std::string model = R"({"id":"rivaru","object":"model","owned_by":"corvane"})";
  const std::string modelsHead = kModels.substr(0, kModels.find("\r\n\r\n") + 4);
  const auto allowed = [](const std::string& allow) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nAllow: " + allow +
           "\r\nConnection: close\r\n\r\n";
  };
  const struct {
    std::string request;
    std::string expected;
  } cases[] = {
      {"GET /v1/models?limit=5 HTTP/1.1\r\n\r\n", kModels},
      {"GET http://127.0.0.1:8891/v1/models HTTP/1.1\r\n\r\n", kModels},
      {"GET /v1/models HTTP/1.0\r\n\r\n", kModels},
      {"GET /v1/models/rivaru HTTP/1.1\r\n\r\n", reply("200 OK", "application/json", model)},
      {"HEAD /v1/models HTTP/1.1\r\n\r\n", modelsHead},
      {"OPTIONS /v1/models HTTP/1.1\r\n\r\n", allowed(modelsAllow)},
      {"OPTIONS /v1/audio/speech HTTP/1.1\r\n\r\n", allowed(speechAllow)},
      {"OPTIONS * HTTP/1.1\r\n\r\n", allowed("GET, HEAD, POST, OPTIONS")},
      {"GET /v1/models/extra HTTP/1.1\r\n\r\n", notFound("GET /v1/models/extra")},
      {"GET /v1/modelsx HTTP/1.1\r\nHost: a\r\n\r\n", notFound("GET /v1/modelsx")},
      {"GET / HTTP/1.1\r\n\r\n", notFound("GET /")},
      {"POST /v1/other HTTP/1.1\r\n" + authorization() + "Content-Length: 2\r\n\r\n{}", notFound("POST /v1/other")},
      {"get /v1/models HTTP/1.1\r\n\r\n", notAllowed("get /v1/models", modelsAllow)},
      {"POST /v1/models HTTP/1.1\r\n\r\n", notAllowed("POST /v1/models", modelsAllow)},
      {"GET /v1/audio/speech HTTP/1.1\r\n\r\n", notAllowed("GET /v1/audio/speech", speechAllow)},
      {"DELETE /v1/audio/speech HTTP/1.1\r\n\r\n", notAllowed("DELETE /v1/audio/speech", speechAllow)},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", errorReply("400 Bad Request", "The request line is not an HTTP/1.1 request line.")},
      {"\x16\x03\x01\x02\r\n\r\n", errorReply("400 Bad Request", "The request line is not an HTTP/1.1 request line.")},
      {"POST /v1/audio/speech HTTP/1.1\r\n" + authorization() + "Content-Length: 0\r\n\r\n", kBadRequest},
      {"POST /v1/audio/speech HTTP/1.1\r\n" + authorization() + "Content-Length:\r\n\r\n{\"input\":\"Hi\"}", kBadRequest},
      {"POST /v1/audio/speech HTTP/1.1\r\n" + authorization() + "Content-Length: many\r\n\r\n{\"input\":\"Hi\"}",
       kBadRequest},
      {"POST /v1/audio/speech HTTP/1.1\r\n" + authorization() + "Content-Length: -5\r\n\r\n{\"input\":\"Hi\"}",
       kBadRequest},
      {"POST /v1/audio/speech HTTP/1.1\r\n" + authorization() + "\r\n{\"input\":\"Hi\"}", kBadRequest},
      {speechRequest("{\"input\":\"Hi\""), kBadRequest},
      {speechRequest("{}"), kBadRequest},
      {speechRequest("[]"), kBadRequest},
      {speechRequest("{\"voice\":\"af_heart\"}"), kBadRequest},
      {speechRequest("{\"input\":7}"), kBadRequest},
  };
  for (const auto& c : cases) {
    const Received received = sendAndReceive(port_, c.request);
    EXPECT_EQ(received.bytes, c.expected) << c.request;
    EXPECT_TRUE(received.closed) << c.request;
  }
  EXPECT_TRUE(engine_.calls().empty());
}

// A speech request without the server's secret is answered 401 with a body that says what is
// missing and where the secret lies, whatever its body: the file's name and the folder it is in
// by what it is, never its full path, which would tell any local account that knocks the user's
// name and home. The engine never hears of it, and the model list stays open.
TEST_F(SpeechServerTest, SpeechWithoutTheSecretIsAnswered401AndNeverReachesTheEngine) {
  const std::string& refused = kUnauthorized;
  ASSERT_EQ(refused.find("/home/someone"), std::string::npos);
  std::string otherSecret = kSecret;
  otherSecret.back() = otherSecret.back() == '0' ? '1' : '0';
  for (const std::string& request : std::vector<std::string>{
           "POST /v1/audio/speech HTTP/1.1\r\nContent-Length: 14\r\n\r\n{\"input\":\"Hi\"}", speechRequest(R"({"input":"Hi"})", otherSecret),
        speechRequest(R"({"input":"Hi"})", ""), "POST /v1/audio/speech HTTP/1.1\r\nContent-Length: 8\r\n\r\nnot json"}) {
    const Received received = sendAndReceive(port_, request);
    EXPECT_EQ(received.bytes, refused) << request;
    EXPECT_TRUE(received.closed) << request;
  }
  EXPECT_TRUE(engine_.calls().empty());
  expectServing();
}

// A request whose head decides its answer -- a speech request without the secret, another route
// -- is answered as soon as its head is whole: a client that announces a large body and sends
// none of it gets its answer at once, and one that sends the body anyway without waiting still
// reads the whole answer (the server takes the body and drops it before it closes, so the close
// does not reset the answer under the client).
TEST_F(SpeechServerTest, ARequestTheHeadDecidesIsAnsweredWithoutReadingItsBody) {
  std::string otherSecret = kSecret;
  otherSecret.back() = otherSecret.back() == '0' ? '1' : '0';
  const std::string length = "Content-Length: 8000000\r\n";
  const struct {
    std::string head;
    std::string expected;
  } cases[] = {
      {"POST /v1/audio/speech HTTP/1.1\r\n" + length + "\r\n", kUnauthorized},
      {"POST /v1/audio/speech HTTP/1.1\r\n" + authorization(otherSecret) + length + "\r\n", kUnauthorized},
      {"POST /v1/audio/speech HTTP/1.1\r\n" + authorization("") + length + "Expect: 100-continue\r\n\r\n", kUnauthorized},
      {"POST /v1/other HTTP/1.1\r\n" + authorization() + length + "\r\n", notFound("POST /v1/other")},
      {"GET /v1/models HTTP/1.1\r\n" + length + "\r\n", kModels},
  };
  const std::string body(8000000, '{');
  for (const bool sendsBody : {false, true}) {
    for (const auto& c : cases) {
      LoopbackConnection connection(port_);
      ASSERT_TRUE(connection.send(sendsBody ? c.head + body : c.head)) << c.head;
      const Received received = connection.receiveUntilClosed();
      EXPECT_EQ(received.bytes, c.expected) << c.head << sendsBody;
      EXPECT_TRUE(received.closed) << c.head << sendsBody;
      EXPECT_FALSE(received.reset) << c.head << sendsBody;
    }
  }
  EXPECT_TRUE(engine_.calls().empty());
  expectServing();
}

// "Expect: 100-continue": a client that waits before it sends its body is told to send it
// ("100 Continue") when the body will be read, and gets the final answer at once when the head
// already decides it; nothing is sent ahead when the body has already come, or for HTTP/1.0.
TEST_F(SpeechServerTest, AClientThatExpects100ContinueIsAnsweredBeforeItSendsItsBody) {
  const std::string body = R"({"input":"Hi"})";
  const std::string spoken = reply("200 OK", "audio/pcm", patternBytesFor("Hi"));
  const auto head = [&](const std::string& requestLine, const std::string& secret, const std::string& expect,
                        std::size_t length) {
    return requestLine + "\r\n" + authorization(secret) + "Content-Length: " + std::to_string(length) + "\r\n" +
           expect + "\r\n";
  };
  const std::string speech = "POST /v1/audio/speech HTTP/1.1";
  const std::string expect = "Expect: 100-continue\r\n";
  const struct {
    std::string head;
    std::string interim;  // what comes before the body is sent (then the body, then `final`)
    std::string final;
  } cases[] = {
      {head(speech, kSecret, expect, body.size()), std::string(kContinueResponse), spoken},
      {head(speech, kSecret, "expect:\t100-CONTINUE \r\n", body.size()), std::string(kContinueResponse), spoken},
      // The final answer at once: the client sends no body.
      {head(speech, "", expect, body.size()), kUnauthorized, ""},
      {head(speech, kSecret, expect, kMaxBodyBytes + 1),
       testing::kBodyTooLong, ""},
      // No interim answer: the head and body come together, or the request is HTTP/1.0.
      {head(speech, kSecret, expect, body.size()) + body, "", spoken},
      {head("POST /v1/audio/speech HTTP/1.0", kSecret, expect, body.size()), "", spoken},
  };
  for (const auto& c : cases) {
    LoopbackConnection connection(port_);
    ASSERT_TRUE(connection.send(c.head));
    if (!c.interim.empty()) {
      const Received interim = connection.receiveBytes(c.interim.size());
      ASSERT_EQ(interim.bytes, c.interim) << c.head;
    }
    if (c.final.empty()) {
      EXPECT_TRUE(connection.receiveUntilClosed().closed) << c.head;
      continue;
    }
    if (!c.head.ends_with(body)) {
      ASSERT_TRUE(connection.send(body));
    }
    const Received received = connection.receiveUntilClosed();
    EXPECT_EQ(received.bytes, c.final) << c.head;
    EXPECT_TRUE(received.closed) << c.head;
  }
  EXPECT_EQ(engine_.calls().size(), 4u);
}

// curl sends "Expect: 100-continue" with a large body and waits for the interim answer (for a
// second, then sends the body anyway): it gets the interim answer, then the speech; without the
// secret it gets 401 without sending the body.
TEST_F(SpeechServerTest, CurlGetsTheInterimAnswerToItsExpectation) {
  ASSERT_TRUE(testsupport::programAvailable("curl")) << "curl is missing (scripts/setup installs it)";
  testsupport::TempDir folder("expect-continue");
  // Over a megabyte, so that curl would add the expectation itself; the padding member is ignored.
  const auto bodyFile = folder.write("body.json", R"({"input":"Hi","padding":")" + std::string(1 << 20, 'p') + "\"}");
  const auto curl = [&](const std::string& secret) {
    return testsupport::runProcess({"curl", "-sS", "-v", "--noproxy", "*", "-o", (folder / "reply").string(), "-w", "%{http_code}",
                                    "-H", "Expect: 100-continue", "-H", "Authorization: Bearer " + secret,
                                    "--data-binary", "@" + bodyFile.string(),
                                    "http://127.0.0.1:" + std::to_string(port_) + "/v1/audio/speech"});
  };
  const testsupport::ProcessResult spoken = curl(kSecret);
  EXPECT_EQ(spoken.exitStatus, 0) << spoken.standardError;
  EXPECT_EQ(spoken.standardOutput, "200");
  EXPECT_NE(spoken.standardError.find("< HTTP/1.1 100 Continue"), std::string::npos) << spoken.standardError;
  EXPECT_EQ(testsupport::readFile(folder / "reply"), patternBytesFor("Hi"));

  const testsupport::ProcessResult refused = curl("wrong");
  EXPECT_EQ(refused.standardOutput, "401") << refused.standardError;
  EXPECT_EQ(refused.standardError.find("100 Continue"), std::string::npos) << refused.standardError;
  EXPECT_EQ(engine_.calls().size(), 1u);
}

// Real clients: curl sends a body of unknown length in chunks and asks for the model list's head
// only (HEAD), and Python's http.client does the same from a generator; both are answered as
// their requests ask.
TEST_F(SpeechServerTest, ChunkedBodiesAndHeadRequestsOfRealClientsAreAnswered) {
  ASSERT_TRUE(testsupport::programAvailable("curl")) << "curl is missing (scripts/setup installs it)";
  ASSERT_TRUE(testsupport::programAvailable("python3")) << "python3 is missing (scripts/setup installs it)";
  const std::string url = "http://127.0.0.1:" + std::to_string(port_);
  testsupport::TempDir folder("chunked-body");
  const testsupport::ProcessResult chunked = testsupport::runProcess(
      {"curl", "-sS", "--noproxy", "*", "-o", (folder / "reply").string(), "-w", "%{http_code}", "-H",
       "Transfer-Encoding: chunked", "-H", "Authorization: Bearer " + kSecret, "--data-binary", R"({"input":"Chunks"})",
       url + "/v1/audio/speech"});
  EXPECT_EQ(chunked.standardOutput, "200") << chunked.standardError;
  EXPECT_EQ(testsupport::readFile(folder / "reply"), patternBytesFor("Chunks"));

  const testsupport::ProcessResult head =
      testsupport::runProcess({"curl", "-sS", "--noproxy", "*", "-I", "-m", "20", url + "/v1/models"});
  EXPECT_EQ(head.exitStatus, 0) << head.standardError;
  EXPECT_EQ(head.standardOutput, kModels.substr(0, kModels.find("\r\n\r\n") + 4));

  const testsupport::ProcessResult python = testsupport::runProcess(
      {"python3", "-c",
       "import http.client, sys\n"
       "c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=20)\n"
       "c.request('POST', '/v1/audio/speech', body=iter([b'{\"input\":', b'\"Python\"}']),\n"
       "          headers={'Authorization': 'Bearer ' + sys.argv[2]}, encode_chunked=True)\n"
       "r = c.getresponse()\n"
       "sys.stdout.write('%d %s %d' % (r.status, r.getheader('Content-Type'), len(r.read())))\n",
       std::to_string(port_), kSecret});
  EXPECT_EQ(python.standardOutput, "200 audio/pcm " + std::to_string(patternBytesFor("Python").size()))
      << python.standardError;
  const std::vector<FakeSpeechEngine::Call> expected = {{"Chunks", std::nullopt}, {"Python", std::nullopt}};
  EXPECT_EQ(engine_.calls(), expected);
}

TEST_F(SpeechServerTest, SpeechIsAnsweredWithTheEnginesSamplesAsPcm) {
  Received received = sendAndReceive(port_, speechRequest(R"({"input":"Hello there.","voice":"bf_emma","speed":2})"));
  EXPECT_EQ(received.bytes, reply("200 OK", "audio/pcm", patternBytesFor("Hello there.")));
  EXPECT_TRUE(received.closed);
  received = sendAndReceive(port_, speechRequest(R"({"input":"Hi","voice":5})"));
  EXPECT_EQ(received.bytes, reply("200 OK", "audio/pcm", patternBytesFor("Hi")));
  // Samples outside [-1, 1] and NaN as the conversion rule says.
  engine_.speak = [](const std::string&, const std::optional<std::string>&) {
    return std::vector<float>{-3.5f, 2.0f, std::numeric_limits<float>::quiet_NaN(), -0.5f};
  };
  received = sendAndReceive(port_, speechRequest(R"({"input":"x"})"));
  EXPECT_EQ(received.bytes, reply("200 OK", "audio/pcm", std::string("\x01\x80\xFF\x7F\xFF\x7F\x01\xC0", 8)));

  const std::vector<FakeSpeechEngine::Call> expected = {
      {"Hello there.", "bf_emma"}, {"Hi", std::nullopt}, {"x", std::nullopt}};
  EXPECT_EQ(engine_.calls(), expected);
}

TEST_F(SpeechServerTest, AFailedSynthesisIsAnswered500WithTheErrorsTextForm) {
  engine_.speak = [](const std::string&, const std::optional<std::string>& voice) -> std::vector<float> {
    throw vocastrand::rivaru::RivaruAneError::voiceNotFound(voice.value_or(""), "english", {"af_heart"});
  };
  const Received received = sendAndReceive(port_, speechRequest(R"({"input":"Hi","voice":"zz_nobody"})"));
  EXPECT_EQ(received.bytes,
            testing::serverError(R"(voiceNotFound(voice: \"zz_nobody\", variant: english, available: [\"af_heart\"]))"));
  engine_.speak = [](const std::string&, const std::optional<std::string>&) -> std::vector<float> {
    throw std::runtime_error("caf\xC3\xA9 closed");
  };
  EXPECT_EQ(sendAndReceive(port_, speechRequest(R"({"input":"Hi"})")).bytes,
            testing::serverError("caf\xC3\xA9 closed"));
}

TEST_F(SpeechServerTest, ABodyArrivingInManySegmentsIsAnsweredAfterItsLastByte) {
  const std::string request = speechRequest(R"({"input":"Segments","voice":"af_heart"})");
  LoopbackConnection connection(port_);
  for (std::size_t i = 0; i + 1 < request.size(); ++i) {
    ASSERT_TRUE(connection.send(request.substr(i, 1)));
    if (i % 16 == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(connection.quietFor(200ms)) << "answered before the last byte";
  EXPECT_TRUE(engine_.calls().empty());
  ASSERT_TRUE(connection.send(request.substr(request.size() - 1)));
  EXPECT_EQ(connection.receiveUntilClosed().bytes, reply("200 OK", "audio/pcm", patternBytesFor("Segments")));
}

TEST_F(SpeechServerTest, IncompleteRequestsAreClosedWithoutReplyOversizedOnesGet400AndTheServerGoesOn) {
  {  // Lines ended by a lone LF never complete a head; the close comes when the client stops.
    LoopbackConnection connection(port_);
    connection.send("GET /v1/models HTTP/1.1\n\n");
    EXPECT_TRUE(connection.quietFor(200ms));
    connection.finishSending();
    const Received received = connection.receiveUntilClosed();
    EXPECT_EQ(received.bytes, "");
    EXPECT_TRUE(received.closed);
  }
  expectServing();
  {  // A client that goes away in the middle of its body.
    LoopbackConnection connection(port_);
    connection.send("POST /v1/audio/speech HTTP/1.1\r\n" + authorization() + "Content-Length: 40\r\n\r\n{\"input\":");
    connection.finishSending();
    const Received received = connection.receiveUntilClosed();
    EXPECT_EQ(received.bytes, "");
    EXPECT_TRUE(received.closed);
  }
  {  // And one that simply vanishes.
    auto connection = std::make_unique<LoopbackConnection>(port_);
    connection->send("POST /v1/audio/spe");
    connection.reset();
  }
  expectServing();
  {  // A head over 64 KiB.
    LoopbackConnection connection(port_);
    std::string head = "GET /v1/models HTTP/1.1\r\n";
    while (head.size() < 70 * 1024) head += "X-Filler: " + std::string(100, 'f') + "\r\n";
    connection.send(head + "\r\n");
    const Received received = connection.receiveUntilClosed();
    EXPECT_EQ(received.bytes, testing::kHeadTooLong);
    EXPECT_TRUE(received.closed);
  }
  expectServing();
  {  // A body over 8 MiB is refused as soon as its length is known.
    LoopbackConnection connection(port_);
    connection.send("POST /v1/audio/speech HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n{\"input\":\"");
    const Received received = connection.receiveUntilClosed();
    EXPECT_EQ(received.bytes, testing::kBodyTooLong);
    EXPECT_TRUE(received.closed);
  }
  expectServing();
  EXPECT_TRUE(engine_.calls().empty());
}

TEST_F(SpeechServerTest, BytesAfterTheBodyAreIgnoredAndALongReplyArrivesWhole) {
  // Ten seconds of audio (480,000 bytes) while the client keeps sending after its body: the
  // reply must not be cut off by the close.
  engine_.speak = [](const std::string&, const std::optional<std::string>&) {
    return std::vector<float>(240000, 0.5f);
  };
  LoopbackConnection connection(port_);
  connection.send(speechRequest(R"({"input":"long"})") + std::string(100000, 'z'));
  const Received received = connection.receiveUntilClosed();
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/pcm\r\nContent-Length: 480000\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(received.bytes.size(), head.size() + 480000);
  EXPECT_EQ(received.bytes.substr(0, head.size()), head);
  EXPECT_EQ(received.bytes.find_first_not_of(std::string("\xFF\x3F", 2), head.size()) , std::string::npos);
  EXPECT_TRUE(received.closed);
  EXPECT_EQ(engine_.calls().size(), 1u);
}

// More requests in flight than a small pool would hold (clients slow to take long replies): each
// gets a speech task, so a further short request is not left waiting for one of them to end.
TEST_F(SpeechServerTest, SpeechRunsOffTheRequestQueueAndConcurrentRequestsAreAllAnswered) {
  engine_.hold();
  constexpr int kRequests = 24;
  std::vector<std::future<Received>> replies;
  for (int i = 0; i < kRequests; ++i) {
    replies.push_back(std::async(std::launch::async, [this, i] {
      return sendAndReceive(port_, speechRequest("{\"input\":\"request " + std::to_string(i) + "\"}"), 20s);
    }));
  }
  ASSERT_TRUE(engine_.waitForRunning(kRequests));
  // Every speech request is inside the engine at once, and the queue still answers others.
  expectServing();
  EXPECT_EQ(sendAndReceive(port_, "PUT / HTTP/1.1\r\n\r\n").bytes, notFound("PUT /"));
  engine_.release();
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(replies[i].get().bytes, reply("200 OK", "audio/pcm", patternBytesFor("request " + std::to_string(i))));
  }
  EXPECT_EQ(engine_.maxRunning(), kRequests);
}

TEST_F(SpeechServerTest, AClientGoneBeforeItsReplyLeavesTheServerServing) {
  engine_.hold();
  {
    LoopbackConnection connection(port_);
    connection.send(speechRequest(R"({"input":"nobody listens"})"));
    ASSERT_TRUE(engine_.waitForRunning(1));
  }
  engine_.release();
  expectServing();
  EXPECT_EQ(sendAndReceive(port_, speechRequest(R"({"input":"a"})")).bytes, reply("200 OK", "audio/pcm", patternBytesFor("a")));
}

// An input over the limit is refused with a message that says why, before the engine hears of
// it; characters are counted, not bytes, and an input of exactly the limit is spoken.
TEST_F(SpeechServerTest, AnInputLongerThanTheLimitIsAnswered400WithItsReasonBeforeAnyWork) {
  std::string longest;
  for (std::size_t i = 0; i < kMaxInputCharacters; ++i) longest += "\xC3\xA9";  // two bytes, one character
  const Received refused = sendAndReceive(port_, speechRequest("{\"input\":\"" + longest + "e\"}"));
  EXPECT_EQ(refused.bytes, errorReply("400 Bad Request",
                                 "The text to speak has 20001 characters; this server speaks at most 20000 "
                                 "characters per request. Send it in shorter pieces.", "invalid_request_error",
                                 R"("string_above_max_length")"));
  EXPECT_TRUE(refused.closed);
  EXPECT_TRUE(engine_.calls().empty());
  const Received spoken = sendAndReceive(port_, speechRequest("{\"input\":\"" + longest + "\"}"), 30s);
  EXPECT_EQ(spoken.bytes, reply("200 OK", "audio/pcm", patternBytesFor(longest)));
  EXPECT_EQ(engine_.calls().size(), 1u);
}

// A client that connects and never finishes its request is closed without a reply at the
// deadline, and so is one that sends nothing at all; others are served meanwhile.
TEST_F(SpeechServerTest, ARequestNotWholeByItsDeadlineIsClosedWithoutReply) {
  restart({.requestDeadline = 300ms});
  LoopbackConnection silent(port_);
  LoopbackConnection unfinished(port_);
  unfinished.send("POST /v1/audio/speech HTTP/1.1\r\n" + authorization() + "Content-Length: 40\r\n\r\n{\"input\":");
  expectServing();
  for (LoopbackConnection* connection : {&silent, &unfinished}) {
    const Received received = connection->receiveUntilClosed(60s);
    EXPECT_EQ(received.bytes, "");
    EXPECT_TRUE(received.closed);
  }
  expectServing();
  EXPECT_TRUE(engine_.calls().empty());
}

// Many idle connections at once are each held until their deadline, and the server answers
// others all the while.
TEST_F(SpeechServerTest, ManyIdleConnectionsDoNotStopTheServerAnswering) {
  restart({.requestDeadline = 1s});
  std::vector<std::unique_ptr<LoopbackConnection>> idle;
  for (int i = 0; i < 400; ++i) idle.push_back(std::make_unique<LoopbackConnection>(port_));
  expectServing();
  EXPECT_EQ(sendAndReceive(port_, speechRequest(R"({"input":"still here"})")).bytes,
            reply("200 OK", "audio/pcm", patternBytesFor("still here")));
  for (auto& connection : idle) EXPECT_TRUE(connection->receiveUntilClosed(60s).closed);
}

// The process's soft limit of descriptors, lowered for a while and set back when this goes.
class LoweredDescriptorLimit {
 public:
  explicit LoweredDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    lowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~LoweredDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool lowered() const { return lowered_; }

 private:
  rlimit saved_{};
  bool lowered_ = false;
};

// Connections that never send may take every descriptor the process has: the server then closes
// the one that has waited longest for its request to accept the next, so a client that connects
// afterwards is served at once, not when the others' deadlines (two minutes here) have passed.
TEST_F(SpeechServerTest, ConnectionsThatTakeEveryDescriptorMakeRoomForTheNextClient) {
  restart({.requestDeadline = 120s});
  const auto openDescriptors = [] {
    std::size_t open = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
    return open;
  };
  // The next client's socket is made while there is room; it connects once there is none.
  const int next = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(next, 0);
  std::vector<std::unique_ptr<LoopbackConnection>> idle;
  {
    const LoweredDescriptorLimit limit(openDescriptors() + 40);
    ASSERT_TRUE(limit.lowered());
    // Until the client cannot make another socket. Each connection takes a descriptor on either
    // side; the server accepts each before the next is made, as it would another process's (the
    // client, in the server's process, must not take every descriptor before the server does).
    try {
      while (idle.size() < 1000) {
        const std::size_t before = openDescriptors();
        idle.push_back(std::make_unique<LoopbackConnection>(port_));
        testsupport::waitFor([&] { return openDescriptors() >= before + 2; }, 2s);
      }
    } catch (const std::runtime_error&) {
    }
    ASSERT_GE(idle.size(), 10u);
    ASSERT_LT(idle.size(), 1000u);
    std::this_thread::sleep_for(200ms);  // the server has met the shortage

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(next, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string_view request = "GET /v1/models HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(next, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string answer;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      pollfd waiting{next, POLLIN, 0};
      if (::poll(&waiting, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(next, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(answer, kModels);
  }
  ::close(next);
  // The longest waiting was closed without an answer.
  EXPECT_EQ(idle.front()->receiveUntilClosed(5s).bytes, "");
  idle.clear();
  expectServing();
}

// Unfinished heads without the secret are each bounded, and so are all of them together: past the
// budget, the connections that have held theirs longest are closed without an answer, while the
// one whose bytes just came and those after it wait on. The owner's request, sent in pieces
// while more unfinished heads come, is served.
TEST_F(SpeechServerTest, UnfinishedHeadsTogetherHoldNoMoreThanTheirBudgetAndTheOwnerIsServed) {
  constexpr std::size_t kBudget = 256 * 1024;
  restart({.requestDeadline = 120s}, {}, {}, {.unauthenticatedBytes = kBudget});
  const std::string unfinished = "POST /v1/audio/speech HTTP/1.1\r\nX-Filler: " + std::string(60'000, 'f');
  constexpr std::size_t kHeads = 12;
  constexpr std::size_t kMostHeld = kBudget / 60'000;
  std::vector<std::unique_ptr<LoopbackConnection>> heads;
  std::vector<bool> closed;
  const auto flood = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      heads.push_back(std::make_unique<LoopbackConnection>(port_));
      closed.push_back(false);
      ASSERT_TRUE(heads.back()->send(unfinished));
    }
  };
  // Closed connections stay closed: each is looked at until it is seen closed.
  const auto countClosed = [&] {
    for (std::size_t i = 0; i < heads.size(); ++i) {
      if (!closed[i]) closed[i] = !heads[i]->quietFor(10ms);
    }
    return static_cast<std::size_t>(std::count(closed.begin(), closed.end(), true));
  };
  flood(kHeads);
  ASSERT_TRUE(testsupport::waitFor([&] { return countClosed() >= kHeads - kMostHeld; }, 60s))
      << countClosed() << " of " << kHeads << " closed";
  EXPECT_FALSE(closed.back()) << "the head that came last waits on";
  EXPECT_LT(countClosed(), kHeads) << "heads within the budget wait on";

  const std::string owner = speechRequest(R"({"input":"owner"})");
  LoopbackConnection connection(port_);
  ASSERT_TRUE(connection.send(owner.substr(0, 40)));
  std::this_thread::sleep_for(100ms);
  flood(2);
  ASSERT_TRUE(connection.send(owner.substr(40)));
  EXPECT_EQ(connection.receiveUntilClosed().bytes, reply("200 OK", "audio/pcm", patternBytesFor("owner")));
  // The closed ones were told nothing.
  for (std::size_t i = 0; i < heads.size(); ++i) {
    if (closed[i]) {
      EXPECT_EQ(heads[i]->receiveUntilClosed(5s).bytes, "") << i;
    }
  }
  expectServing();
}

// The budget of unfinished heads is the most they may hold: heads that fill it exactly all wait on,
// one byte more closes the one held longest. A request whose head carried the secret is not
// counted, however much of its body it holds. Each piece is read by the server (a request is
// answered after it) before the next is sent; each head arrives in one read, so it holds its size.
TEST_F(SpeechServerTest, UnfinishedHeadsMayFillTheirBudgetExactlyButNotPassIt) {
  constexpr std::size_t kHead = 1000;
  constexpr std::size_t kBudget = 4 * kHead;
  const auto head = [](std::size_t size) {
    const std::string start = "POST /v1/audio/speech HTTP/1.1\r\nX-Filler: ";
    return start + std::string(size - start.size(), 'f');
  };
  const std::string authenticated = speechRequest(std::string(3 * kBudget, ' ')).substr(0, 2 * kBudget);
  const struct {
    const char* name;
    std::vector<std::string> pieces;  // one connection each, in this order
    std::vector<bool> closed;
  } cases[] = {
      {"four heads fill the budget", {head(kHead), head(kHead), head(kHead), head(kHead)}, {false, false, false, false}},
      {"one byte over the budget", {head(kHead), head(kHead), head(kHead), head(kHead + 1)}, {true, false, false, false}},
      {"a body after the secret is not counted", {head(kHead), head(kHead), head(kHead), authenticated},
       {false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart({.requestDeadline = 120s}, {}, {}, {.unauthenticatedBytes = kBudget});
    std::vector<std::unique_ptr<LoopbackConnection>> connections;
    for (const std::string& piece : c.pieces) {
      connections.push_back(std::make_unique<LoopbackConnection>(port_));
      ASSERT_TRUE(connections.back()->send(piece));
      expectServing();
    }
    for (std::size_t i = 0; i < connections.size(); ++i) {
      if (c.closed[i]) {
        const Received received = connections[i]->receiveUntilClosed(60s);
        EXPECT_TRUE(received.closed) << i << " waits on";
        EXPECT_EQ(received.bytes, "") << i;
      } else {
        EXPECT_TRUE(connections[i]->quietFor(300ms)) << i << " was closed";
      }
    }
  }
}

// A client that sends its request and never reads the answer holds its reply only until the
// reply has made no progress for the stall limit; a normal request meanwhile is answered at once.
TEST_F(SpeechServerTest, AReplyTheClientDoesNotReadIsDroppedOnceItStallsAndOthersAreAnsweredMeanwhile) {
  restart({.replyStallLimit = 300ms});
  engine_.chunks = 24;  // 24 chunks of 1 MB of PCM: far more than the sockets buffer
  engine_.speak = [](const std::string& text, const std::optional<std::string>&) {
    return text == "huge" ? std::vector<float>(1 << 19, 0.25f) : testing::patternFor(text);
  };
  LoopbackConnection stalled(port_);
  stalled.send(speechRequest(R"({"input":"huge"})"));
  // Its reply is being written (the first bytes wait unread) while a normal request comes.
  ASSERT_FALSE(stalled.quietFor(60s));
  engine_.chunks = 1;
  EXPECT_EQ(sendAndReceive(port_, speechRequest(R"({"input":"normal"})")).bytes,
            reply("200 OK", "audio/pcm", patternBytesFor("normal")));
  std::this_thread::sleep_for(1500ms);
  const Received received = stalled.receiveUntilClosed(60s);
  EXPECT_TRUE(received.closed);
  EXPECT_LT(received.bytes.size(), std::size_t{24} << 20) << "the whole reply was kept for a client that did not read";
  expectServing();
}

// Clients that send long requests and never read: one long reply is made and held at a time (one
// slot here); the others stop once they pass the short length, until the slot is given back (the
// held reply dropped at the stall limit). A short request is answered meanwhile, and a waiting
// client that goes away is never spoken for again.
TEST_F(SpeechServerTest, ClientsThatNeverReadMakeAndHoldNoMoreLongRepliesThanThereAreSlots) {
  restart({.replyStallLimit = 1500ms}, {}, {.shortReplyBytes = 2u << 20, .longReplySlots = 1});
  engine_.chunks = 24;  // 24 chunks of 1 MB of PCM: far more than the sockets buffer
  engine_.speak = [](const std::string& text, const std::optional<std::string>&) {
    return text.starts_with("long") ? std::vector<float>(1 << 19, 0.25f) : testing::patternFor(text);
  };
  const std::vector<std::string> texts = {"long one", "long two", "long three"};
  std::vector<std::unique_ptr<LoopbackConnection>> clients;
  for (const auto& text : texts) {
    clients.push_back(std::make_unique<LoopbackConnection>(port_, 64 * 1024));
    clients.back()->send(speechRequest(R"({"input":")" + text + R"("})"));
  }
  const auto chunksOf = [&] {
    std::vector<int> made;
    for (const auto& text : texts) made.push_back(engine_.chunksHanded(text));
    return made;
  };
  const auto whole = [&] {
    int count = 0;
    for (const int made : chunksOf()) count += made == 24;
    return count;
  };
  // The third 1-MB chunk passes the short length: a reply without the slot waits there (its
  // third chunk is still being handed over, two are counted).
  ASSERT_TRUE(testsupport::waitFor([&] { return whole() == 1; }, 10s));
  for (const auto& text : texts) ASSERT_TRUE(engine_.waitForChunks(text, 2));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(whole(), 1);
  for (const int made : chunksOf()) EXPECT_TRUE(made == 24 || made == 2) << made;
  std::string shortReply;
  for (int chunk = 0; chunk < 24; ++chunk) shortReply += patternBytesFor("short");
  EXPECT_EQ(sendAndReceive(port_, speechRequest(R"({"input":"short"})")).bytes, reply("200 OK", "audio/pcm", shortReply));

  // One of the waiting clients goes away; once the held reply stalls out, the other gets the slot.
  std::size_t gone = 0;
  while (gone < texts.size() && chunksOf()[gone] == 24) ++gone;
  ASSERT_LT(gone, texts.size());
  clients[gone].reset();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(testsupport::waitFor([&] { return whole() == 2; }, 10s)) << "the slot was never given back";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(chunksOf()[gone], 2) << "a client that went away was spoken for";
  expectServing();
}

// The client's end of the connection closing while its speech is made stops the speech before
// its next chunk; nothing is answered and the server goes on.
TEST_F(SpeechServerTest, AClientThatGoesAwayStopsItsSpeechBeforeTheNextChunk) {
  engine_.chunks = 3;
  engine_.hold();
  {
    LoopbackConnection connection(port_);
    connection.send(speechRequest(R"({"input":"nobody will listen"})"));
    ASSERT_TRUE(engine_.waitForRunning(1));
  }
  EXPECT_TRUE(engine_.waitForStops(1));
  engine_.release();
  expectServing();
  // The released call ends at its next chunk.
  testsupport::waitFor([&] { return engine_.cancelled() != 0; }, 60s, 10ms);
  EXPECT_EQ(engine_.cancelled(), 1);
  // A client that stays is answered whole.
  EXPECT_EQ(sendAndReceive(port_, speechRequest(R"({"input":"a"})")).bytes,
            reply("200 OK", "audio/pcm", patternBytesFor("a") + patternBytesFor("a") + patternBytesFor("a")));
  EXPECT_EQ(engine_.cancelled(), 1);
}

// Memory goes back after a speech request that leaves more than the reserve free, not after one
// that leaves less, and whenever the server has been idle for a while.
TEST_F(SpeechServerTest, FreedMemoryGoesBackAfterALargeRequestAndWhenIdle) {
  std::atomic<std::size_t> freeBytes = 0;
  std::atomic<int> handedBack = 0;
  // Idle for two seconds: long beside the check made right after a large request, on a loaded
  // machine too.
  restart({.idleBeforeMemoryReturn = 2s}, {[&] { return freeBytes.load(); }, [&] { ++handedBack; }});
  const auto waitForHandBacks = [&](int count) {
    testsupport::waitFor([&] { return handedBack >= count; }, 60s, 10ms);
    return handedBack.load();
  };
  freeBytes = FreedMemoryReturn::kKeptFreeBytes / 2;
  EXPECT_EQ(sendAndReceive(port_, speechRequest(R"({"input":"small"})")).bytes.size() > 0, true);
  EXPECT_EQ(waitForHandBacks(1), 1) << "the idle time did not hand memory back";
  freeBytes = FreedMemoryReturn::kKeptFreeBytes * 2;
  sendAndReceive(port_, speechRequest(R"({"input":"large"})"));
  EXPECT_EQ(waitForHandBacks(2), 2);
  // Right after the large one (the idle return comes later).
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(handedBack.load(), 2);
  EXPECT_EQ(waitForHandBacks(3), 3);
}

// A large request body that is not spoken (here no JSON) leaves its memory free like a speech
// request does: it goes back as soon as the request is over when more than the reserve lies free
// (the idle time is an hour here, so it is not the idle return); small requests never make the
// server look at its heap.
TEST_F(SpeechServerTest, FreedMemoryGoesBackAfterALargeBodyWithoutAnySpeech) {
  std::atomic<std::size_t> freeBytes = FreedMemoryReturn::kKeptFreeBytes * 2;
  std::atomic<int> handedBack = 0;
  restart({.idleBeforeMemoryReturn = 1h}, {[&] { return freeBytes.load(); }, [&] { ++handedBack; }});
  EXPECT_EQ(sendAndReceive(port_, speechRequest(std::string(1 << 20, 'x'))).bytes, kBadRequest);
  EXPECT_TRUE(testsupport::waitFor([&] { return handedBack >= 1; }, 60s)) << "nothing went back after the large body";
  for (int i = 0; i < 20; ++i) expectServing();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(handedBack.load(), 1);
  EXPECT_TRUE(engine_.calls().empty());
}

// Whatever requests came -- many small ones at once, a large body -- freed memory goes back once
// the server has been idle for a while, with no speech request at all.
TEST_F(SpeechServerTest, FreedMemoryGoesBackWhenIdleAfterAnyRequests) {
  std::atomic<int> handedBack = 0;
  restart({.idleBeforeMemoryReturn = 300ms}, {[] { return std::size_t{0}; }, [&] { ++handedBack; }});
  for (int i = 0; i < 20; ++i) expectServing();
  EXPECT_TRUE(testsupport::waitFor([&] { return handedBack >= 1; }, 10s)) << "the idle time after small requests";
  EXPECT_EQ(sendAndReceive(port_, speechRequest(std::string(1 << 20, 'x'))).bytes, kBadRequest);
  EXPECT_TRUE(testsupport::waitFor([&] { return handedBack >= 2; }, 10s)) << "the idle time after a large body";
  EXPECT_TRUE(engine_.calls().empty());
}

// A client that polls the model list more often than the idle time does not keep a speech
// request's freed memory from going back: only heavy work puts the idle return off.
TEST_F(SpeechServerTest, PollingTheModelListDoesNotPutOffTheIdleReturn) {
  std::atomic<int> handedBack = 0;
  restart({.idleBeforeMemoryReturn = 1s}, {[] { return std::size_t{0}; }, [&] { ++handedBack; }});
  EXPECT_EQ(sendAndReceive(port_, speechRequest(R"({"input":"a"})")).bytes, reply("200 OK", "audio/pcm", patternBytesFor("a")));
  std::atomic<bool> polling = true;
  std::thread poller([&] {
    while (polling) {
      expectServing();
      std::this_thread::sleep_for(100ms);
    }
  });
  EXPECT_TRUE(testsupport::waitFor([&] { return handedBack >= 1; }, 20s)) << "the polls put the idle return off";
  polling = false;
  poller.join();
}

TEST(SpeechServerClockTest, EveryRequestButARefusedOneAndEverySpokenReplySetsTheLastRequestTime) {
  testsupport::ManualClockScope time;
  FakeSpeechEngine engine;
  LastRequestTime last;
  SpeechServer server(engine, last, 0);
  server.start(SpeechSecret{kSecret, kSecretFile}, [] {});
  const int port = server.port();

  time.clock.advance(100s);
  EXPECT_EQ(sendAndReceive(port, "OPTIONS * HTTP/1.1\r\n\r\n").bytes.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(last.get(), time.clock.wallNow());

  // A synthesis taking five seconds: the time is set when the request arrives and again when its
  // audio is ready.
  time.clock.advance(10s);
  const auto received = time.clock.wallNow();
  engine.speak = [&](const std::string& text, const std::optional<std::string>&) {
    EXPECT_EQ(last.get(), received);
    time.clock.advance(5s);
    return testing::patternFor(text);
  };
  EXPECT_EQ(sendAndReceive(port, speechRequest(R"({"input":"a"})")).bytes, reply("200 OK", "audio/pcm", patternBytesFor("a")));
  EXPECT_EQ(last.get(), received + 5s);

  // A failed synthesis leaves the time of its arrival.
  time.clock.advance(10s);
  const auto failedAt = time.clock.wallNow();
  engine.speak = [&](const std::string&, const std::optional<std::string>&) -> std::vector<float> {
    time.clock.advance(5s);
    throw std::runtime_error("no");
  };
  EXPECT_EQ(sendAndReceive(port, speechRequest(R"({"input":"a"})")).bytes, testing::serverError("no"));
  EXPECT_EQ(last.get(), failedAt);

  // A request refused for want of the secret is no use of the server: it does not put off the
  // idle exit, so that clients that can never be served (another state folder's readings,
  // another account) cannot keep the server alive for ever. Any other request still does.
  time.clock.advance(10s);
  const auto beforeRefusal = time.clock.wallNow();
  EXPECT_EQ(sendAndReceive(port, "OPTIONS * HTTP/1.1\r\n\r\n").bytes.substr(0, 15), "HTTP/1.1 200 OK");
  time.clock.advance(10s);
  for (const std::string& refused : {speechRequest(R"({"input":"a"})", ""), speechRequest(R"({"input":"a"})", std::string(64, '0'))}) {
    EXPECT_EQ(sendAndReceive(port, refused).bytes.substr(0, 25), "HTTP/1.1 401 Unauthorized") << refused;
    EXPECT_EQ(last.get(), beforeRefusal) << refused;
  }
}

}  // namespace
}  // namespace corvane::server
