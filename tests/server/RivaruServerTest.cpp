// corvane-rivaru with the real Rivaru engine on a demo voice folder the test writes: the
// executable over real sockets (model list, speech as the engine's samples, errors, refusals
// without reply, --download, a taken port), and the engine inside the server (concurrent speech
// over models loaded once).

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/DomainError.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "server/DescriptorLimit.hpp"
#include "server/ErrorText.hpp"
#include "server/HttpReply.hpp"
#include "server/ModelThread.hpp"
#include "server/RivaruSpeechEngine.hpp"
#include "server/SpeechServer.hpp"
#include "speech/frontend/TTS/Shared/EnglishTextNormalizer.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/server/HttpText.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"
#include "tools/demo_voice/DemoVoice.hpp"

namespace corvane::server {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackConnection;
using testsupport::Received;
using testsupport::sendAndReceive;

using testing::kBadRequest;
using testing::kModels;
using testing::reply;
using testing::speechRequest;

class RivaruServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testsupport::TempDir("rivaru-server-voice");
    demovoice::writeDemoVoice(folder_->path());
    // What the engine itself makes of the texts the tests send.
    engine_ = makeRivaruEngine(folder_->path()).release();
    SpeechEngine* engine = engine_;
    engine->prepare();
    hello_ = new std::vector<float>(engine->synthesize("Hello there.", std::nullopt));
    try {
      engine->synthesize("Hello there.", "nobody");
    } catch (...) {
      unknownVoice_ = new std::string(errorTextForm(std::current_exception()));
    }
  }
  static void TearDownTestSuite() {
    delete engine_;
    delete hello_;
    delete unknownVoice_;
    delete folder_;
  }
  static std::string folder() { return folder_->path().string(); }
  static std::string program() { return (testsupport::programDir() / "corvane-rivaru").string(); }

  static testsupport::TempDir* folder_;
  // Prepared once for the tests that drive an engine directly.
  static SpeechEngine* engine_;
  static std::vector<float>* hello_;
  static std::string* unknownVoice_;
};
testsupport::TempDir* RivaruServerTest::folder_ = nullptr;
SpeechEngine* RivaruServerTest::engine_ = nullptr;
std::vector<float>* RivaruServerTest::hello_ = nullptr;
std::string* RivaruServerTest::unknownVoice_ = nullptr;

// The server once it answers the model list (start-up loads the voice and warms up).
bool waitUntilServing(int port, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    try {
      if (sendAndReceive(port, "GET /v1/models HTTP/1.1\r\n\r\n", 2s).bytes == kModels) return true;
    } catch (const std::exception&) {
      // Not listening yet.
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST_F(RivaruServerTest, TheProgramSpeaksTheDemoVoiceOverLoopbackHttp) {
  ASSERT_NE(hello_, nullptr);
  ASSERT_NE(unknownVoice_, nullptr);
  const testsupport::ReservedLoopbackPort reserved;
  const int port = reserved.number();
  testsupport::TempDir data("rivaru-server-data");
  testsupport::ProcessOptions options;
  options.environment = {{"XDG_DATA_HOME", data.path().string()}};
  testsupport::BackgroundProcess server({program(), folder(), std::to_string(port)}, options);
  ASSERT_TRUE(waitUntilServing(port, 120s));
  const std::string secret = testsupport::readFile(data / ("Corvane/.server." + std::to_string(port) + ".secret"));
  const auto speechRequest = [&](const std::string& body) { return testing::speechRequest(body, secret); };

  const std::string hello = reply("200 OK", "audio/pcm", pcmBody(*hello_));
  ASSERT_GT(hello_->size(), 0u);
  EXPECT_EQ(sendAndReceive(port, speechRequest(R"({"input":"Hello there.","voice":"af_heart"})"), 60s).bytes, hello);
  // Other members are ignored; no voice is the default voice.
  EXPECT_EQ(sendAndReceive(port, speechRequest(R"({"speed":3,"input":"Hello there."})"), 60s).bytes, hello);
  EXPECT_EQ(sendAndReceive(port, speechRequest(R"({"input":"Hello there.","voice":"nobody"})"), 60s).bytes,
            testing::serverError(nlohmann::json(*unknownVoice_).dump().substr(1, nlohmann::json(*unknownVoice_).dump().size() - 2)));
  for (const std::string body : {"{\"input\":", "{}", "{\"voice\":\"af_heart\"}", "{\"input\":5}", "[\"input\"]"}) {
    EXPECT_EQ(sendAndReceive(port, speechRequest(body)).bytes, kBadRequest) << body;
  }

  {  // The request arriving a few bytes at a time.
    LoopbackConnection connection(port);
    const std::string request = speechRequest(R"({"input":"Hello there."})");
    for (std::size_t at = 0; at < request.size(); at += 7) {
      connection.send(request.substr(at, 7));
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(connection.receiveUntilClosed(60s).bytes, hello);
  }

  // Requests that never complete get no reply, those that exceed the limits get 400 with the
  // limit they broke; the server goes on.
  const auto expectReply = [&](const std::string& request, bool finish, const std::string& expected) {
    LoopbackConnection connection(port);
    connection.send(request);
    if (finish) connection.finishSending();
    const Received received = connection.receiveUntilClosed(20s);
    EXPECT_EQ(received.bytes, expected) << request.substr(0, 40);
    EXPECT_TRUE(received.closed);
    EXPECT_EQ(sendAndReceive(port, "GET /v1/models HTTP/1.1\r\n\r\n").bytes, kModels);
  };
  expectReply("GET /v1/models HTTP/1.1\n\n", true, "");
  expectReply("POST /v1/audio/speech HTTP/1.1\r\n" + testing::authorization(secret) + "Content-Length: 40\r\n\r\n{\"input\":",
              true, "");
  std::string head = "GET /v1/models HTTP/1.1\r\n";
  while (head.size() < 70 * 1024) head += "X-Filler: " + std::string(100, 'f') + "\r\n";
  expectReply(head + "\r\n", false, testing::kHeadTooLong);
  expectReply("POST /v1/audio/speech HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n{\"input\":\"", false,
              testing::kBodyTooLong);

  // Concurrent speech requests are all answered alike.
  std::vector<std::future<Received>> replies;
  for (int i = 0; i < 4; ++i) {
    replies.push_back(std::async(std::launch::async, [port, speechRequest] {
      return sendAndReceive(port, speechRequest(R"({"input":"Hello there."})"), 120s);
    }));
  }
  for (auto& received : replies) EXPECT_EQ(received.get().bytes, hello);

  // A second server on the same port cannot listen: status 1, no message. Starting the server
  // (the model runtime and the voice) takes many times longer in an instrumented build on a busy
  // machine, so it gets five minutes, as the demo voice does.
  testsupport::ProcessOptions slow = options;
  slow.timeout = std::chrono::minutes(5);
  const testsupport::ProcessResult second =
      testsupport::runProcess({program(), folder(), std::to_string(port)}, slow);
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_EQ(second.standardError, "");
  EXPECT_TRUE(server.running());
  // It leaves the running server's secret in place.
  EXPECT_EQ(testsupport::readFile(data / ("Corvane/.server." + std::to_string(port) + ".secret")), secret);
  EXPECT_EQ(sendAndReceive(port, speechRequest(R"({"input":"Hello there."})"), 60s).bytes, hello);
}

TEST_F(RivaruServerTest, DownloadPreparesTheVoiceAndExits0) {
  const testsupport::ProcessResult result = testsupport::runProcess({program(), "--download", folder()});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput, "");
}

TEST_F(RivaruServerTest, AFolderThatDoesNotMatchItsManifestIsRefused) {
  testsupport::TempDir damaged("rivaru-server-damaged");
  demovoice::writeDemoVoice(damaged.path());
  std::filesystem::resize_file(damaged / "vocab.json", 10);
  const testsupport::ProcessResult result = testsupport::runProcess({program(), damaged.path().string(), "--download"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardError, "rivaru: downloadFailed(\"Checksum mismatch: vocab.json\")\n");
}

// A voice folder with one model file broken, the manifest pinned to it again so that the file
// itself is read: the error the program prints names the file, whichever reader refused it.
TEST_F(RivaruServerTest, ABrokenModelFileIsNamedInTheError) {
  using nlohmann::json;
  const std::string manyDigits = "1" + std::string(400, '7');
  struct Case {
    std::string name;
    std::string file;  // in the folder
    std::function<std::string(std::string)> broken;
    std::function<std::string(const std::string& path)> error;
  };
  const std::vector<Case> cases{
      {"a shape too large in a model description", "base/RivaruAlbert.mlmodelc/coremldata.bin",
       [](std::string text) {
         json description = json::parse(text);
         for (json& input : description["inputs"]) {
           if (input["name"] != "attention_mask") continue;
           input["shape"] = {1, 1000000000000000};
           input.erase("shapeConstraint");
         }
         return description.dump();
       },
       [](const std::string& path) {
         return "Malformed model description " + path + ": shape [1, 1000000000000000] of attention_mask is larger than " +
                std::to_string(platform::ml::maximumArrayBytes) + " bytes";
       }},
      {"a number of 401 digits in the manifest", "manifest.json",
       [&](std::string text) {
         const std::size_t key = text.find("\"schema_version\"");
         const std::size_t digit = text.find_first_of("0123456789", key);
         return text.replace(digit, text.find_first_not_of("0123456789", digit) - digit, manyDigits);
       },
       [&](const std::string& path) {
         return "downloadFailed(\"Invalid v3 manifest " + path +
                ": [json.exception.out_of_range.406] number overflow parsing '" + manyDigits + "'\")";
       }},
      {"a number beyond a double in the harmonic source", "fast/native-source.json",
       [](std::string text) {
         const std::size_t value = text.find_first_of("-0123456789", text.find("\"linear_bias\""));
         return text.replace(value, text.find_first_of(",}", value) - value, "1e400");
       },
       [](const std::string& path) {
         return "invalidInput(\"Invalid native source parameters in " + path +
                ": [json.exception.out_of_range.406] number overflow parsing '1e400'\")";
       }},
      {"harmonic source parameters of the wrong length", "fast/native-source.json",
       [](std::string text) {
         json parameters = json::parse(text);
         parameters["linear_weights"].erase(0);
         return parameters.dump();
       },
       [](const std::string& path) { return "invalidInput(\"Invalid native source parameters in " + path + "\")"; }},
      {"a vocabulary that is not JSON", "vocab.json", [](std::string text) { return text.substr(0, text.size() / 2); },
       [](const std::string& path) {
         return "vocabParseFailed(\"" + path + "\", \"[json.exception.parse_error.101] parse error";
       }},
      {"a grapheme-to-phoneme vocabulary that is not JSON", "rivaru/g2p_vocab.json",
       [](std::string text) { return text.substr(0, text.size() / 2); },
       [](const std::string& path) {
         return "vocabLoadFailed(\"" + path + " is malformed: [json.exception.parse_error.101] parse error";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir broken("rivaru-server-broken");
    demovoice::writeDemoVoice(broken.path());
    const std::string bytes = c.broken(testsupport::readFile(broken / c.file));
    broken.write(c.file, bytes);
    if (c.file != "manifest.json") {
      json manifest = json::parse(testsupport::readFile(broken / "manifest.json"));
      for (json& entry : manifest["files"]) {
        if (entry["path"] != c.file) continue;
        entry["bytes"] = bytes.size();
        entry["sha256"] = platform::crypto::sha256Hex(bytes);
      }
      broken.write("manifest.json", manifest.dump());
    }
    const testsupport::ProcessResult result = testsupport::runProcess({program(), broken.path().string(), "--download"});
    EXPECT_EQ(result.exitStatus, 1);
    const std::string expected = "rivaru: " + c.error((broken / c.file).string());
    EXPECT_EQ(result.standardError.substr(0, expected.size()), expected);
    EXPECT_EQ(result.standardError.back(), '\n');
  }
}

// A long reply of many chunks (the demo voice speaks each sentence in about a second).
std::string longText() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "This sentence is one of many in a long reply that goes on and on. ";
  return text;
}

// A long reply of many short chunks: each sentence stands in a piece of its own (the blank space
// after it is longer than a piece, and the engine cuts a text into pieces of at most
// kMaxSegmentScalars), so each piece is one chunk of a sentence. Its turns take a tenth of those
// of longText(), whose pieces are a thousand characters of speech each.
std::string longTextOfShortChunks() {
  const std::string blank = "\n" + std::string(vocastrand::frontend::EnglishTextNormalizer::kMaxSegmentScalars, ' ') + "\n";
  std::string text;
  for (int i = 0; i < 40; ++i) text += "This sentence is one of many in a long reply." + blank;
  return text;
}

// A long text runs chunk by chunk on the model thread; a short request that comes while it runs
// takes the next turn instead of waiting for the rest of its chunks. Counted in turns, whatever
// the machine's speed: no chunk of the long one begins while the short request's one job (its
// front end and its chunk) waits -- the one running when it came aside -- and the long one goes on
// making chunks once the short one is answered; it is stopped once two more have come.
TEST_F(RivaruServerTest, AShortRequestTakesItsTurnBetweenTheChunksOfALongOne) {
  SpeechEngine* engine = engine_;
  std::atomic<int> chunksDone = 0;
  std::promise<void> firstChunk;
  std::atomic<bool> answered = false;
  std::atomic<int> chunksAfterTheAnswer = 0;
  std::stop_source stopLongRun;
  auto longRun = std::async(std::launch::async, [&] {
    try {
      engine->synthesizeChunks(
          longTextOfShortChunks(), std::nullopt,
          [&](std::span<const float> samples) {
            EXPECT_FALSE(samples.empty());
            if (++chunksDone == 1) firstChunk.set_value();
            // The first chunk handed on after the answer may have run before the short request;
            // the long one queues its next chunk only once it is handed on, so the second ran after.
            if (answered && ++chunksAfterTheAnswer == 2) stopLongRun.request_stop();
          },
          stopLongRun.get_token());
      return false;
    } catch (const platform::CancellationError&) {
      return true;
    }
  });
  firstChunk.get_future().wait();
  const ModelThread::Turns before = ModelThread::turnsOnThisThread();
  const std::vector<float> hello = engine->synthesize("Hello there.", std::nullopt);
  const ModelThread::Turns after = ModelThread::turnsOnThisThread();
  answered = true;
  const bool stoppedAfterTheAnswer = longRun.get();
  EXPECT_EQ(hello, *hello_);
  EXPECT_EQ(after.taken - before.taken, 1u) << "the short request's front end and chunk were not one turn";
  EXPECT_EQ(after.waited - before.waited, 0u) << "chunks of the long one began while the short request waited";
  EXPECT_TRUE(stoppedAfterTheAnswer) << "the long one made all its " << chunksDone
                                     << " chunks before the short request was answered";
}

// Several long texts take turns chunk by chunk; a short request that comes once each has had a
// few turns goes ahead of them all: it waits for about one chunk, not for a turn of each. Counted
// in turns on the model thread, whatever the machine's speed: the jobs (each a long one's chunk)
// that began there while the short request's one job -- its front end and its chunk -- waited in
// its queue; not the chunk running when it came, however late its samples are handed on. None but
// one or two whose jobs later ones had passed over as often as the model thread allows, which go
// first. Served in the order they came, it would wait for four to six; by most model time first,
// for eight to ten. The long ones are stopped once it is answered.
TEST_F(RivaruServerTest, AShortRequestBesideManyLongOnesWaitsForAboutOneChunk) {
  SpeechEngine* engine = engine_;
  constexpr int kLongRuns = 6;
  std::vector<std::atomic<int>> chunksOf(kLongRuns);
  std::atomic<int> runsStopped = 0;
  std::stop_source stopLongRuns;
  std::vector<std::future<void>> longRuns;
  for (int run = 0; run < kLongRuns; ++run) {
    longRuns.push_back(std::async(std::launch::async, [&, run] {
      try {
        engine->synthesizeChunks(
            longTextOfShortChunks(), std::nullopt,
            [&](std::span<const float>) { ++chunksOf[static_cast<std::size_t>(run)]; },
            stopLongRuns.get_token());
      } catch (const platform::CancellationError&) {
        ++runsStopped;
      }
    }));
  }
  const auto everyRunHasHadTurns = [&] {
    for (const auto& chunks : chunksOf) {
      if (chunks < 2) return false;
    }
    return true;
  };
  const auto aRunHasEnded = [&] {
    for (const auto& run : longRuns) {
      if (run.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return true;
    }
    return false;
  };
  // No time limit: however slow the machine, the long runs make their turns (a hung engine is the
  // test runner's timeout to catch).
  while (!everyRunHasHadTurns() && !aRunHasEnded()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const ModelThread::Turns before = ModelThread::turnsOnThisThread();
  const std::vector<float> hello = engine->synthesize("Hello there.", std::nullopt);
  const ModelThread::Turns after = ModelThread::turnsOnThisThread();
  stopLongRuns.request_stop();
  for (auto& run : longRuns) run.get();
  EXPECT_EQ(runsStopped, kLongRuns) << "a long run ended before the short request was answered";
  EXPECT_EQ(hello, *hello_);
  EXPECT_EQ(after.taken - before.taken, 1u) << "the short request's front end and chunk were not one turn";
  EXPECT_LE(after.waited - before.waited, 2u) << "the short request waited for a turn of each long one";
}

TEST_F(RivaruServerTest, ASpeechStopsBeforeItsNextChunkOnceItsStopIsRequested) {
  SpeechEngine* engine = engine_;
  std::stop_source stop;
  int chunks = 0;
  EXPECT_THROW(engine->synthesizeChunks(
                   longText(), std::nullopt,
                   [&](std::span<const float>) {
                     ++chunks;
                     stop.request_stop();
                   },
                   stop.get_token()),
               platform::CancellationError);
  EXPECT_EQ(chunks, 1);
  EXPECT_EQ(engine->synthesize("Hello there.", std::nullopt), *hello_);
}

// Started with the usual soft limit of 1,024 descriptors, the program raises it, so that more
// idle connections than that do not stop it answering; and it closes them at their deadline.
TEST_F(RivaruServerTest, TheProgramRaisesItsDescriptorLimitSoManyIdleConnectionsDoNotStopIt) {
  if (!testsupport::programAvailable("prlimit")) GTEST_SKIP() << "prlimit (util-linux) is not installed";
  raiseDescriptorLimit();  // the test's own connections
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 4096) GTEST_SKIP() << "the hard descriptor limit is too low to open the connections";
  const testsupport::ReservedLoopbackPort reserved;
  const int port = reserved.number();
  testsupport::TempDir data("rivaru-server-limit");
  testsupport::ProcessOptions options;
  options.environment = {{"XDG_DATA_HOME", data.path().string()}};
  testsupport::BackgroundProcess server({"prlimit", "--nofile=1024:" + std::to_string(limit.rlim_max), "--", program(),
                                         folder(), std::to_string(port)},
                                        options);
  ASSERT_TRUE(waitUntilServing(port, 120s));
  std::vector<std::unique_ptr<LoopbackConnection>> idle;
  for (int i = 0; i < 1100; ++i) idle.push_back(std::make_unique<LoopbackConnection>(port));
  EXPECT_EQ(sendAndReceive(port, "GET /v1/models HTTP/1.1\r\n\r\n", 5s).bytes, kModels);
  const Received first = idle.front()->receiveUntilClosed(30s);
  EXPECT_TRUE(first.closed);
  EXPECT_EQ(first.bytes, "");
}

TEST_F(RivaruServerTest, ConcurrentSpeechRunsOnModelsLoadedOnce) {
  const auto engine = makeRivaruEngine(folder_->path());
  engine->prepare();
  const std::uint64_t loaded = platform::ml::MLModel::loadCount();
  LastRequestTime last;
  SpeechServer server(*engine, last, 0);
  server.start(SpeechSecret{testing::kSecret, "/nowhere/.server.secret"}, [] { ADD_FAILURE() << "the listener failed"; });
  const int port = server.port();
  const std::vector<std::string> voices = {"af_heart", "am_adam", "bf_emma"};
  std::vector<std::future<Received>> replies;
  for (int i = 0; i < 6; ++i) {
    replies.push_back(std::async(std::launch::async, [&, i] {
      return sendAndReceive(port, speechRequest(R"({"input":"Hello there.","voice":")" + voices[i % 3] + "\"}"), 120s);
    }));
  }
  std::vector<std::string> bodies;
  for (auto& received : replies) {
    const std::string bytes = received.get().bytes;
    ASSERT_TRUE(bytes.starts_with("HTTP/1.1 200 OK\r\nContent-Type: audio/pcm\r\n")) << bytes.substr(0, 200);
    bodies.push_back(bytes);
  }
  EXPECT_EQ(bodies[0], reply("200 OK", "audio/pcm", pcmBody(*hello_)));
  EXPECT_EQ(bodies[0], bodies[3]);
  EXPECT_EQ(bodies[1], bodies[4]);
  EXPECT_NE(bodies[0], bodies[1]);  // another voice, another pitch
  EXPECT_EQ(platform::ml::MLModel::loadCount(), loaded);
}

}  // namespace
}  // namespace corvane::server
