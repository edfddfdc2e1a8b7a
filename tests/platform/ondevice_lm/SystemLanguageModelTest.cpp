/*
 * Tests the on-device language model client from its configuration to its streamed answers, with a
 * scripted chat server in place of a real one. An address and a model name are first checked and
 * turned into an endpoint; a model built on it reports its availability from the server's model
 * list, and a session on that model streams an answer as growing snapshots. The last tests use
 * replies that would go on far too long, or a stop in mid-stream, to show that the client ends by
 * its own bounds. The expected byte and snapshot counts follow from those bounds and the exact
 * text the fake server sends.
 */
#include "platform/ondevice_lm/SystemLanguageModel.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/core/DomainError.hpp"
#include "tests/platform/ondevice_lm/FakeChatServer.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/TempDir.hpp"

namespace platform::ondevice_lm {
namespace {

using testsupport::FakeChatServer;

TEST(EndpointTest, OnlyLoopbackHttpEndpointsWithAModelCount) {
  struct Case {
    std::string url;
    std::string model;
    std::optional<std::string> base;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080", "m", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/", "m", "http://127.0.0.1:8080"},
      {"http://localhost:11434/v1", "m", "http://localhost:11434"},
      {"http://LOCALHOST:11434/v1/", "m", "http://LOCALHOST:11434"},
      {"https://127.1.2.3", "m", "https://127.1.2.3"},
      {"http://[::1]:8080", "m", "http://[::1]:8080"},
      {"http://127.0.0.1:8080", "", std::nullopt},        // no model
      {"", "m", std::nullopt},                            // no address
      {"http://192.168.1.10:8080", "m", std::nullopt},    // another machine: prompts stay here
      {"http://example.com", "m", std::nullopt},
      {"http://127.0.0.1.example.com", "m", std::nullopt},
      {"ftp://127.0.0.1", "m", std::nullopt},
      {"not a url", "m", std::nullopt},
      {"http://127.0.0.1:80x", "m", std::nullopt},        // not a port
      {"http://evil.example@127.0.0.1:8080", "m", "http://evil.example@127.0.0.1:8080"},  // the host decides
      {"http://127.0.0.1@evil.example", "m", std::nullopt},
      {"http://[::1", "m", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto endpoint = makeEndpoint(c.url, c.model);
    // Asserted first, so that `c.base` is read below only when it holds a value.
    ASSERT_EQ(endpoint.has_value(), c.base.has_value()) << c.url;
    if (endpoint) {
      EXPECT_EQ(endpoint->baseURL, *c.base) << c.url;
      EXPECT_EQ(endpoint->model, c.model);
    }
  }
}

// Both variables are needed: with a valid address but no model name there is no endpoint.
TEST(EndpointTest, ComesFromTheEnvironment) {
  {
    testsupport::ScopedEnv url("SUMWREN_URL", "http://127.0.0.1:9/v1");
    testsupport::ScopedEnv model("SUMWREN_MODEL", "tiny");
    const auto endpoint = endpointFromEnvironment();
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->baseURL, "http://127.0.0.1:9");
    EXPECT_EQ(endpoint->model, "tiny");
  }
  testsupport::ScopedEnv url("SUMWREN_URL", "http://127.0.0.1:9");
  testsupport::ScopedEnv model("SUMWREN_MODEL", nullptr);
  EXPECT_FALSE(endpointFromEnvironment());
}

// An unset variable and an empty one give the same message, and a missing variable is reported
// before a bad address is judged.
TEST(EndpointTest, SaysWhatIsMissingOrWrong) {
  struct Case {
    const char* url;
    const char* model;
    const char* says;  // nullptr: no problem
  };
  const Case cases[] = {
      {nullptr, nullptr, "SUMWREN_URL and SUMWREN_MODEL are not set"},
      {"", "", "SUMWREN_URL and SUMWREN_MODEL are not set"},
      {"http://127.0.0.1:11434/v1", nullptr, "SUMWREN_MODEL is not set"},
      {"http://127.0.0.1:11434/v1", "", "SUMWREN_MODEL is not set"},
      {nullptr, "llama3", "SUMWREN_URL is not set"},
      {"http://example.org/v1", "llama3", "SUMWREN_URL \"http://example.org/v1\" is not an http or https address on this machine"},
      {"ftp://127.0.0.1/", "llama3", "is not an http or https address on this machine"},
      {"http://127.0.0.1:11434/v1", "llama3", nullptr},
  };
  for (const Case& c : cases) {
    const auto problem = endpointProblem(c.url, c.model);
    ASSERT_EQ(problem.has_value(), c.says != nullptr) << (c.url ? c.url : "(unset)");
    if (c.says) {
      // `says` may be just a part of the message, which is why the ftp row can leave out the
      // quoted address.
      EXPECT_NE(problem->find(c.says), std::string::npos) << *problem;
    }
  }
  testsupport::ScopedEnv url("SUMWREN_URL", "http://127.0.0.1:9");
  testsupport::ScopedEnv model("SUMWREN_MODEL", nullptr);
  ASSERT_TRUE(environmentProblem());
  // The environment version gives the same wording as the function that takes both values as
  // arguments.
  EXPECT_TRUE(environmentProblem()->starts_with("SUMWREN_MODEL is not set"));
}

TEST(AvailabilityTest, FollowsWhatTheEndpointAnswers) {
  FakeChatServer server;
  struct Case {
    FakeChatServer::Reply models;
    std::string model;
    Availability expected;
    const char* why;
  };
  const auto available = Availability::available();
  const auto ineligible = Availability::unavailable(UnavailableReason::deviceNotEligible);
  // Begins like a valid list that even contains "tiny", then adds entries without ever closing the
  // array. Seeing the right name isn't enough: the reader has to give up on the list and treat the
  // endpoint as unsuitable.
  auto endlessList = FakeChatServer::json(200, R"({"data":[{"id":"tiny"})");
  endlessList.endless = R"(,{"id":"more"})";
  // A name matches exactly or with ":latest" after it, and a server with a single model is
  // accepted whatever that model is called. With two models of other names the choice would be
  // unclear, so the model counts as missing. Status 503 means it is still loading, which is worth
  // telling apart from an endpoint that will not do at all.
  const std::vector<Case> cases = {
      {FakeChatServer::json(200, R"({"data":[{"id":"a"},{"id":"tiny"}]})"), "tiny", available, "listed"},
      {FakeChatServer::json(200, R"({"data":[{"id":"a"},{"id":"tiny:latest"}]})"), "tiny", available, "ollama tag"},
      {FakeChatServer::json(200, R"({"data":[{"id":"/models/q4.gguf"}]})"), "tiny", available, "one model served"},
      {FakeChatServer::json(200, R"({"data":[{"id":"a"},{"id":"b"}]})"), "tiny", ineligible, "model missing"},
      {FakeChatServer::json(200, R"({"data":[]})"), "tiny", ineligible, "no models"},
      {FakeChatServer::json(503, R"({"error":{"message":"Loading model"}})"), "tiny",
       Availability::unavailable(UnavailableReason::modelNotReady), "loading"},
      {FakeChatServer::json(404, "not here"), "tiny", ineligible, "another protocol"},
      {FakeChatServer::json(200, "<html>"), "tiny", ineligible, "not JSON"},
      {endlessList, "tiny", ineligible, "an endless model list is not this protocol"},
  };
  for (const Case& c : cases) {
    server.setModels(c.models);
    // A new model per row, so no answer from an earlier row can carry over.
    const SystemLanguageModel model(makeEndpoint(server.url(), c.model));
    EXPECT_EQ(model.availability(), c.expected) << c.why;
  }
  EXPECT_EQ(server.requests().back().method, "GET");
  EXPECT_EQ(server.requests().back().path, "/v1/models");
}

// The two reasons differ: without an endpoint the device isn't eligible, while a configured
// endpoint that refuses the connection is merely not switched on.
TEST(AvailabilityTest, NothingConfiguredOrNothingListening) {
  EXPECT_EQ(SystemLanguageModel(std::nullopt).availability(),
            Availability::unavailable(UnavailableReason::deviceNotEligible));
  const testsupport::ReservedLoopbackPort nothingListens;
  const SystemLanguageModel down(makeEndpoint("http://127.0.0.1:" + std::to_string(nothingListens.number()), "tiny"));
  EXPECT_EQ(down.availability(), Availability::unavailable(UnavailableReason::appleIntelligenceNotEnabled));
}

TEST(AvailabilityTest, ProxiesAreNeverUsed) {
  FakeChatServer server;
  // Port 1 is a dead end, so a request sent through either variable would fail. The server's
  // default list contains "tiny", which makes the direct request succeed.
  testsupport::ScopedEnv proxy("http_proxy", "http://127.0.0.1:1");
  testsupport::ScopedEnv all("ALL_PROXY", "http://127.0.0.1:1");
  EXPECT_TRUE(SystemLanguageModel(makeEndpoint(server.url(), "tiny")).availability().isAvailable());
}

// The server starts anew for each test; a test scripts its chat reply before it asks for a stream.
class SessionTest : public ::testing::Test {
 protected:
  // Collects each snapshot the callback receives and returns them once the stream has ended. An
  // error from the session passes through to the caller, and the snapshots gathered here are then
  // lost, so tests that need both call the session themselves.
  std::vector<std::string> stream(const std::string& prompt = "Say hi") {
    std::vector<std::string> snapshots;
    // The address is given with "/v1" here and without it in later tests; both must reach the same
    // path.
    const SystemLanguageModel model(makeEndpoint(server.url() + "/v1", "tiny"));
    LanguageModelSession(model).streamResponse(prompt, GenerationOptions{},
                                               [&](const std::string& snapshot) { snapshots.push_back(snapshot); });
    return snapshots;
  }
  FakeChatServer server;
};

TEST_F(SessionTest, StreamsGrowingSnapshotsOfTheAnswer) {
  // The empty third piece must not produce a snapshot, so five pieces give four. The last one ends
  // in a two-byte character.
  auto reply = FakeChatServer::streamOf({"Hel", "lo", "", " wor", "ld \xC3\xA9"});
  reply.gap = std::chrono::milliseconds(5);
  // A keep-alive comment and a role-only first event, as servers send them.
  reply.chunks.insert(reply.chunks.begin(), {": keep-alive\n\n", "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\r\n\r\n"});
  server.setChat(reply);
  // Quotes and a line break in the prompt check that it is escaped in the request; the parsed body
  // below must give back the same text. The two events put in front add no snapshot, and the
  // second also ends its lines with CRLF.
  EXPECT_EQ(stream("Summarise \"this\"\n"),
            (std::vector<std::string>{"Hel", "Hello", "Hello wor", "Hello world \xC3\xA9"}));

  const auto request = server.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/chat/completions");
  const auto body = nlohmann::json::parse(request.body);
  EXPECT_EQ(body["model"], "tiny");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["messages"], nlohmann::json::parse(R"([{"role":"user","content":"Summarise \"this\"\n"}])"));
  // No tools, no instructions, no sampling choices: the server's defaults apply.
  EXPECT_EQ(body.size(), 3u);
}

// The request asks for a stream, but a server may answer with one JSON object; its text then
// arrives as a single snapshot.
TEST_F(SessionTest, AnAnswerSentWholeIsOneSnapshot) {
  server.setChat(FakeChatServer::json(200, R"({"choices":[{"message":{"role":"assistant","content":"All done."}}]})"));
  EXPECT_EQ(stream(), (std::vector<std::string>{"All done."}));
}

TEST_F(SessionTest, FailuresThrowAfterWhatWasDelivered) {
  server.setChat(FakeChatServer::json(500, R"({"error":{"message":"out of memory"}})"));
  EXPECT_THROW(stream(), LanguageModelError);

  auto broken = FakeChatServer::streamOf({"Partial"});
  // Takes the place of the [DONE] chunk, so the error arrives inside a stream that began with
  // status 200.
  broken.chunks.back() = "data: {\"error\":{\"message\":\"context overflow\"}}\n\n";
  server.setChat(broken);
  std::vector<std::string> snapshots;
  const SystemLanguageModel model(makeEndpoint(server.url(), "tiny"));
  try {
    LanguageModelSession(model).streamResponse("x", {}, [&](const std::string& s) { snapshots.push_back(s); });
    FAIL() << "the error event was not reported";
  } catch (const LanguageModelError& error) {
    EXPECT_NE(std::string(error.what()).find("context overflow"), std::string::npos);
  }
  // What came before the error stays delivered; the exception doesn't take it back.
  EXPECT_EQ(snapshots, std::vector<std::string>{"Partial"});

  // A refused connection and a model without an endpoint both end in the same error type, so
  // callers need one handler.
  const testsupport::ReservedLoopbackPort nothingListens;
  const SystemLanguageModel down(makeEndpoint("http://127.0.0.1:" + std::to_string(nothingListens.number()), "m"));
  EXPECT_THROW(LanguageModelSession(down).streamResponse("x", {}, [](const std::string&) {}), LanguageModelError);
  EXPECT_THROW(LanguageModelSession(SystemLanguageModel(std::nullopt)).streamResponse("x", {}, [](const std::string&) {}),
               LanguageModelError);
}

TEST_F(SessionTest, HostileStreamsEndWithAClearErrorInBoundedMemory) {
  // Each reply never ends on its own: the reader must give up on a bound, not on the server.
  // What a stream delivered before its error: how many snapshots, the last one, and whether
  // each began with the one before (kept small: an answer's snapshots add up to gigabytes).
  struct Delivered {
    std::size_t count = 0;
    std::string last;
    bool growing = true;
  };
  // Sends one prompt against the given reply and returns the error's text, filling `delivered`
  // only when an error came. A stream that ends normally records a failure and returns an empty
  // text, which matches none of the expected messages.
  const auto streamError = [&](FakeChatServer::Reply reply, Delivered* delivered = nullptr) {
    server.setChat(std::move(reply));
    const SystemLanguageModel model(makeEndpoint(server.url(), "tiny"));
    Delivered seen;
    try {
      LanguageModelSession(model).streamResponse("x", {}, [&](const std::string& s) {
        // Each snapshot must be strictly longer than the last and start with it. `last` starts
        // empty, so an empty first snapshot would count as a failure too.
        seen.growing = seen.growing && s.size() > seen.last.size() && s.compare(0, seen.last.size(), seen.last) == 0;
        seen.last = s;
        ++seen.count;
      });
    } catch (const LanguageModelError& error) {
      if (delivered) *delivered = std::move(seen);
      return std::string(error.what());
    }
    ADD_FAILURE() << "the stream ended without an error";
    return std::string();
  };
  FakeChatServer::Reply comments;
  comments.contentType = "text/event-stream";
  comments.endless = ": keep-alive\n";
  // 1,048,576 bytes is 1 MiB. Comment lines are valid but carry no event, so they use up this
  // allowance.
  EXPECT_EQ(streamError(comments), "the endpoint sent more than 1048576 bytes without an event");

  FakeChatServer::Reply endlessLine;
  endlessLine.contentType = "text/event-stream";
  // Opens a data line and a string inside it; the endless letters contain no line break, so the
  // line never ends.
  endlessLine.chunks = {"data: {\"choices\":[{\"delta\":{\"content\":\""};
  endlessLine.endless = "aaaaaaaa";
  EXPECT_EQ(streamError(endlessLine), "the endpoint sent a line longer than 1048576 bytes");

  // Keep-alives after the first event are skipped, but the body as a whole is bounded.
  auto keptAlive = FakeChatServer::streamOf({"Hi"});
  // Drops [DONE], which would otherwise end the answer before the endless part matters.
  keptAlive.chunks.pop_back();
  keptAlive.endless = ": keep-alive\n";
  Delivered delivered;
  // 33,554,432 is 32 times 1,048,576. The fake server is ready to send 1 GiB, so the reader's
  // bound is reached first.
  EXPECT_EQ(streamError(keptAlive, &delivered), "the endpoint's answer is longer than 33554432 bytes");
  EXPECT_EQ(delivered.count, 1u);
  EXPECT_EQ(delivered.last, "Hi");

  // One character at a time for ever: the answer stops at its bound, every snapshot delivered
  // growing by one character, the cut on a character boundary.
  auto pieces = FakeChatServer::streamOf({"\xC3\xA9"});
  pieces.chunks.pop_back();
  // The front chunk is a complete event with the text "x", so every repeat adds one character. At
  // 57 bytes each, the 65,534 events needed come to about 3.7 million bytes, well under the bound
  // on the whole body, so the bound on the answer is the one that fires.
  pieces.endless = FakeChatServer::streamOf({"x"}).chunks.front();
  EXPECT_EQ(streamError(pieces, &delivered), "the answer is longer than 65536 bytes; it ends there");
  // The first character takes 2 of the 65,536 bytes and leaves room for 65,534 letters. One
  // snapshot for it and one per letter make 65,535.
  EXPECT_EQ(delivered.count, 65535u);
  EXPECT_TRUE(delivered.growing);
  EXPECT_EQ(delivered.last, "\xC3\xA9" + std::string(65534, 'x'));

  // An answer sent whole beyond the bound is cut the same way, on a character boundary.
  std::string text = "a";
  while (text.size() < 70000) text += "\xE2\x82\xAC";  // euro signs
  EXPECT_EQ(streamError(FakeChatServer::json(200, R"({"choices":[{"message":{"content":")" + text + R"("}}]})"), &delivered),
            "the answer is longer than 65536 bytes; it ends there");
  EXPECT_EQ(delivered.count, 1u);
  // 65,535 / 3 is 21,845 euro signs, and with the one-byte "a" in front they fill exactly 65,536
  // bytes, so the cut falls between two characters.
  EXPECT_EQ(delivered.last, text.substr(0, 1 + (65535 / 3) * 3));
}

TEST_F(SessionTest, AStopRequestCancelsTheStream) {
  auto slow = FakeChatServer::streamOf({"a", "b", "c", "d"});
  // Four pieces and [DONE] have four pauses of 300 ms between them, so the full reply takes about
  // 1.2 s.
  slow.gap = std::chrono::milliseconds(300);
  server.setChat(slow);
  std::stop_source stop;
  const SystemLanguageModel model(makeEndpoint(server.url(), "tiny"));
  const auto started = std::chrono::steady_clock::now();
  // The stop is requested from inside the callback, on the first snapshot. It ends in a
  // CancellationError, not in the error type used for a failing endpoint.
  EXPECT_THROW(LanguageModelSession(model).streamResponse(
                   "x", {}, [&](const std::string&) { stop.request_stop(); }, stop.get_token()),
               CancellationError);
  // 800 ms is less than the 1.2 s of the full reply, so the call can't have waited for the stream
  // to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(800));
}

}  // namespace
}  // namespace platform::ondevice_lm
