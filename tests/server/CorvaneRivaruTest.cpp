// The program's start-up, exits and idle loop, in process with a fake engine; and the built
// executable as voice.sh starts it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/CorvaneRivaru.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "tests/server/FakeSpeechEngine.hpp"
#include "tests/server/HttpText.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::server {
namespace {

using namespace std::chrono_literals;
using testing::FakeSpeechEngine;
using testsupport::sendAndReceive;

const std::string kModels =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 26\r\nConnection: close\r\n\r\n"
    "{\"data\":[{\"id\":\"rivaru\"}]}";

// Runs the program in process with one fake engine and a state folder of its own, recording what
// it writes to standard error and which folder the engine was made for.
class Program {
 public:
  Program() {
    std::filesystem::permissions(data_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_exec);
    hooks.makeEngine = [this](const std::optional<std::filesystem::path>& folder) {
      std::lock_guard lock(mutex_);
      folders_.push_back(folder);
      return std::unique_ptr<SpeechEngine>(new Forwarding(engine));
    };
    hooks.writeError = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
    hooks.onListening = [this](std::uint16_t port) { listening_.set_value(port); };
  }

  int run(const std::vector<std::string>& args) { return corvane_rivaru_main(args, hooks); }

  // Starts the program on a thread; returns the port it listens on (0 when it did not start).
  std::uint16_t start(const std::vector<std::string>& args) {
    hooks.stop = stopper_.get_token();
    status_ = std::async(std::launch::async, [this, args] { return run(args); });
    auto listening = listening_.get_future();
    if (listening.wait_for(20s) != std::future_status::ready) return 0;
    return listening.get();
  }
  int stop() {
    stopper_.request_stop();
    return status_.get();
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::optional<std::filesystem::path>> folders() {
    std::lock_guard lock(mutex_);
    return folders_;
  }

  // The secret file of the server on `port` in the program's state folder, and what it holds now
  // ("" when missing).
  std::filesystem::path secretFile(int port) const {
    return data_ / ("Corvane/.server." + std::to_string(port) + ".secret");
  }
  std::string secret(int port) const {
    std::error_code error;
    return std::filesystem::exists(secretFile(port), error) ? testsupport::readFile(secretFile(port)) : "";
  }
  const testsupport::TempDir& data() const { return data_; }

  FakeSpeechEngine engine;
  ProgramHooks hooks;

 private:
  testsupport::TempDir data_{"corvane-rivaru-data"};
  testsupport::ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path().c_str()};
  // The program owns its engine; the test keeps the fake to look at it afterwards.
  class Forwarding final : public SpeechEngine {
   public:
    explicit Forwarding(FakeSpeechEngine& target) : target_(target) {}
    void prepare() override { target_.prepare(); }
    void synthesizeChunks(const std::string& text, const std::optional<std::string>& voice, const SampleSink& sink,
                          std::stop_token stop) override {
      target_.synthesizeChunks(text, voice, sink, std::move(stop));
    }
    void warmUpInBackground() override { target_.warmUpInBackground(); }

   private:
    FakeSpeechEngine& target_;
  };

  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::optional<std::filesystem::path>> folders_;
  std::promise<std::uint16_t> listening_;
  std::stop_source stopper_;
  std::future<int> status_;
};

TEST(CorvaneRivaruTest, AFailedPreparationWritesOneLineAndExits1) {
  Program program;
  program.engine.prepareAction = [] { throw vocastrand::rivaru::RivaruAneError::downloadFailed("offline"); };
  const testsupport::ReservedLoopbackPort reserved;
  EXPECT_EQ(program.run({"/models", std::to_string(reserved.number())}), 1);
  EXPECT_EQ(program.lines(), std::vector<std::string>{"rivaru: downloadFailed(\"offline\")\n"});
  EXPECT_TRUE(program.engine.calls().empty());

  Program other;
  other.engine.prepareAction = [] { throw std::runtime_error("disk unreadable"); };
  EXPECT_EQ(other.run({"--download"}), 1);
  EXPECT_EQ(other.lines(), std::vector<std::string>{"rivaru: disk unreadable\n"});
}

TEST(CorvaneRivaruTest, DownloadStopsOncePreparedWithoutWarmUpOrListening) {
  Program program;
  const testsupport::ReservedLoopbackPort reserved;
  const int port = reserved.number();
  EXPECT_EQ(program.run({std::to_string(port), "--download", "/tmp/rivaru models"}), 0);
  EXPECT_EQ(program.engine.prepared(), 1);
  EXPECT_TRUE(program.engine.calls().empty());
  EXPECT_TRUE(program.engine.backgroundWarmUps().empty());
  EXPECT_TRUE(program.lines().empty());
  ASSERT_EQ(program.folders().size(), 1u);
  EXPECT_EQ(program.folders()[0], std::filesystem::path("/tmp/rivaru models"));
  EXPECT_THROW(testsupport::LoopbackConnection{port}, std::runtime_error);
}

TEST(CorvaneRivaruTest, ItWarmsUpWithHiThenServesOnTheChosenPortAndWarmsUpFurtherInTheBackground) {
  Program program;
  const testsupport::ReservedLoopbackPort reserved;
  const int port = reserved.number();
  ASSERT_EQ(program.start({"abc", "12x", std::to_string(port), "9100"}), port);
  EXPECT_EQ(program.folders(), std::vector<std::optional<std::filesystem::path>>{std::nullopt});
  EXPECT_EQ(sendAndReceive(port, "GET /v1/models HTTP/1.1\r\n\r\n").bytes, kModels);
  const std::vector<FakeSpeechEngine::Call> warmUp = {{"Hi.", std::nullopt}};
  EXPECT_EQ(program.engine.calls(), warmUp);
  EXPECT_EQ(program.engine.backgroundWarmUps(), std::vector<std::size_t>{1}) << "once, after \"Hi.\"";
  EXPECT_EQ(program.stop(), 0);
  EXPECT_TRUE(program.lines().empty());
}

TEST(CorvaneRivaruTest, AFailedWarmUpIsIgnored) {
  Program program;
  program.engine.speak = [](const std::string& text, const std::optional<std::string>&) {
    if (text == "Hi.") throw std::runtime_error("cold");
    return testing::patternFor(text);
  };
  const testsupport::ReservedLoopbackPort reserved;
  const int port = reserved.number();
  ASSERT_EQ(program.start({"+" + std::to_string(port)}), port);
  EXPECT_EQ(sendAndReceive(port, testing::speechRequest(R"({"input":"ok"})", program.secret(port))).bytes,
            "HTTP/1.1 200 OK\r\nContent-Type: audio/pcm\r\nContent-Length: 16\r\nConnection: close\r\n\r\n" +
                testing::patternBytesFor("ok"));
  EXPECT_EQ(program.stop(), 0);
  EXPECT_TRUE(program.lines().empty());
}

// Every start makes a new secret, writes it (0600, nobody else can read it) before it answers,
// and answers speech only with it: another account can neither read it nor have the server speak.
TEST(CorvaneRivaruTest, EachStartWritesANewSecretOnlyItsOwnerCanReadAndSpeechNeedsIt) {
  std::string earlier;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    Program program;
    const testsupport::ReservedLoopbackPort reserved;
    const int port = reserved.number();
    ASSERT_EQ(program.start({std::to_string(port)}), port);
    const std::string secret = program.secret(port);
    EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9a-f]{64}"))) << secret;
    EXPECT_NE(secret, earlier);
    struct stat info{};
    ASSERT_EQ(::stat(program.secretFile(port).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    // The state folder the first start made is private too (the usual umask would leave it 0755).
    ASSERT_EQ(::stat(program.secretFile(port).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    const std::string ok = testing::reply("200 OK", "audio/pcm", testing::patternBytesFor("ok"));
    EXPECT_EQ(sendAndReceive(port, testing::speechRequest(R"({"input":"ok"})", secret)).bytes, ok);
    EXPECT_TRUE(sendAndReceive(port, testing::speechRequest(R"({"input":"ok"})", earlier)).bytes.starts_with(
        "HTTP/1.1 401 Unauthorized\r\n"))
        << "the secret of an earlier start is no longer good";

    if (start == 0 && ::geteuid() == 0 && testsupport::programAvailable("setpriv")) {
      // Another account, through the folders it may pass: it cannot read the file, and its
      // request, sent without the secret, is refused.
      const std::string script = "cat -- \"$1\" && exit 3; exec 3<>/dev/tcp/127.0.0.1/$2 || exit 4; "
                                 "printf 'POST /v1/audio/speech HTTP/1.1\\r\\nContent-Length: 14\\r\\n\\r\\n{\"input\":\"Hi\"}' >&3; "
                                 "head -n 1 <&3";
      const testsupport::ProcessResult other = testsupport::runProcess(
          {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "bash", "-c", script, "other",
           program.secretFile(port).string(), std::to_string(port)});
      EXPECT_EQ(other.exitStatus, 0) << other.standardError;
      EXPECT_NE(other.standardError.find("Permission denied"), std::string::npos) << other.standardError;
      EXPECT_EQ(other.standardOutput, "HTTP/1.1 401 Unauthorized\r\n");
    }
    const std::vector<FakeSpeechEngine::Call> heard = {{"Hi.", std::nullopt}, {"ok", std::nullopt}};
    EXPECT_EQ(program.engine.calls(), heard);
    EXPECT_EQ(program.stop(), 0);
    earlier = secret;
  }
}

// A server whose secret cannot be written would answer no speech at all: it refuses to start,
// says why on standard error, and leaves the port free.
TEST(CorvaneRivaruTest, ASecretThatCannotBeWrittenRefusesTheStartWithAMessage) {
  Program program;
  program.data().write("Corvane", "a file where the state folder belongs");
  const testsupport::ReservedLoopbackPort reserved;
  const int port = reserved.number();
  EXPECT_EQ(program.run({std::to_string(port)}), 1);
  ASSERT_EQ(program.lines().size(), 1u);
  const std::string line = program.lines()[0];
  const std::string start = "rivaru: cannot write the secret file " + program.secretFile(port).string() + ": ";
  EXPECT_TRUE(line.starts_with(start)) << line;
  EXPECT_TRUE(line.ends_with(" (speech stays off)\n")) << line;
  EXPECT_GT(line.size(), start.size() + std::string(" (speech stays off)\n").size()) << "the reason is given";
  EXPECT_THROW(testsupport::LoopbackConnection{port}, std::runtime_error);
}

TEST(CorvaneRivaruTest, ATakenPortExits1WithoutAMessage) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  Program program;
  const int port = ntohs(address.sin_port);
  EXPECT_EQ(program.run({std::to_string(port)}), 1);
  EXPECT_TRUE(program.lines().empty());
  EXPECT_EQ(program.secret(port), "") << "a start that could not listen writes no secret";
  ::close(fd);
}

TEST(CorvaneRivaruTest, APortNumberOutsideTheTcpRangeIsRefusedBeforePreparing) {
  for (const std::string port : {"70000", "-1"}) {
    Program program;
    EXPECT_EQ(program.run({port, "9000"}), 1) << port;
    EXPECT_EQ(program.lines(), std::vector<std::string>{"rivaru: port " + port + " is not a TCP port (0-65535)\n"});
    EXPECT_EQ(program.engine.prepared(), 0);
  }
  // Downloading needs no port.
  Program download;
  EXPECT_EQ(download.run({"70000", "--download"}), 0);
  EXPECT_EQ(download.engine.prepared(), 1);
}

TEST(CorvaneRivaruTest, ItExitsAfterMoreThan900SecondsWithoutARequest) {
  testsupport::ManualClockScope time;
  Program program;
  const testsupport::ReservedLoopbackPort reserved;
  EXPECT_EQ(program.run({std::to_string(reserved.number())}), 0);
  // Checks every 60 s; 900 s exactly is not enough, so the 16th check (960 s) ends it.
  EXPECT_EQ(time.clock.sleeps(), std::vector<double>(16, 60.0));
}

TEST(CorvaneRivaruTest, ARequestOfAnyRoutePostponesTheIdleExit) {
  testsupport::ManualClockScope time;
  Program program;
  const testsupport::ReservedLoopbackPort reserved;
  const int port = reserved.number();
  int sleeps = 0;
  time.clock.onSleep([&](std::chrono::nanoseconds) {
    // A request answered 404 while the fifth sleep begins, 240 s after start-up.
    if (++sleeps == 5) {
      EXPECT_EQ(sendAndReceive(port, "GET /nothing HTTP/1.1\r\n\r\n").bytes.substr(0, 22), "HTTP/1.1 404 Not Found");
    }
  });
  EXPECT_EQ(program.run({std::to_string(port)}), 0);
  // The request came at 240 s; the first check more than 900 s later is the one at 1200 s.
  EXPECT_EQ(time.clock.sleeps().size(), 20u);
}

}  // namespace
}  // namespace corvane::server
