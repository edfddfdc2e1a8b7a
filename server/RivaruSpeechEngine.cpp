#include "server/RivaruSpeechEngine.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "platform/core/DomainError.hpp"
#include "server/ModelThread.hpp"
#include "speech/frontend/TTS/Shared/EnglishTextNormalizer.hpp"
#include "speech/text/TextSegments.hpp"
#include "speech/rivaru/RivaruAneManager.hpp"

namespace corvane::server {
namespace {

using vocastrand::rivaru::RivaruAneComputeUnits;
using vocastrand::rivaru::RivaruAneManager;
using vocastrand::rivaru::RivaruAneVariant;
using vocastrand::rivaru::RivaruAneVersion;

// A caption of the usual length, with a word no lexicon has (the G2P model speaks it): what the
// first caption after start-up would otherwise pay once -- the model runtime's kernels and buffers
// for a caption-sized input, the heap grown to hold them, the decoder bucket and G2P model it
// needs -- is paid by the background warm-up.
// The longest piece of text one front-end job takes: the longest the English normaliser takes
// whole, so that it never cuts a piece again.
constexpr std::size_t kSegmentScalars = vocastrand::frontend::EnglishTextNormalizer::kMaxSegmentScalars;

constexpr const char* kBackgroundWarmUpText =
    "I finished the refactor of the parser module in Corvane. Nested lists and quoted strings now work, every "
    "unit test passes and the build is green again.";

// The English Rivaru engine on the v3 chain with the default voice and compute units. Every
// model call runs on the engine's one model thread, whichever speech thread asks for it: the
// warm-up builds the model runtime's per-thread state there once, and every request finds it.
class RivaruSpeechEngine final : public SpeechEngine {
 public:
  explicit RivaruSpeechEngine(const std::optional<std::filesystem::path>& modelFolder)
      : manager_(RivaruAneVariant::english, std::nullopt, modelFolder, RivaruAneComputeUnits::defaultUnits(),
                 RivaruAneVersion::v3) {}
  ~RivaruSpeechEngine() override { stopBackgroundWarmUp(); }

  void prepare() override { manager_.initialize(); }

  // The text a bounded piece at a time (see TextSegments.hpp; a caption is one piece), each piece's
  // front end with its first phoneme chunk one job on the model thread and each further chunk
  // another. A request queues its next job only once its last one is done and its samples are
  // handed on (the sink may wait for a long-reply slot, which must not hold the model thread), with
  // the model time it has had so far as the job's priority key: the request that has had least
  // goes next, so a short one that comes beside many long ones waits for about one chunk, not for
  // a turn of each of them; and no job is passed over by more than a few later ones, so a stream
  // of new requests cannot starve it. A stopped request queues no further job.
  void synthesizeChunks(const std::string& text, const std::optional<std::string>& voice, const SampleSink& sink,
                        std::stop_token stop) override {
    // A background warm-up still running stops before its next model; the request runs next.
    stopBackgroundWarmUp();
    std::vector<std::string> pieces;
    for (const vocastrand::text::TextSegment& piece : vocastrand::text::cutIntoSegments(text, kSegmentScalars)) {
      pieces.emplace_back(piece.text);
    }
    // White space only: the whole text goes to the front end, which says what it makes of it.
    if (pieces.empty()) pieces.push_back(text);
    std::uint64_t modelNanoseconds = 0;
    // Runs `job` on the model thread in its turn and adds the time it took to the request's.
    const auto turn = [&](auto job) {
      return modelThread_.run(
          [&] {
            const auto start = std::chrono::steady_clock::now();
            auto result = job();
            modelNanoseconds += static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
            return result;
          },
          modelNanoseconds);
    };
    // A chunk's samples; none is begun once the stop is requested.
    const auto speakChunk = [&](const std::string& chunk) {
      platform::throwIfCancelled(stop.stop_requested());
      return std::move(manager_.synthesizeChunk(chunk, voice, 1.0f, stop).samples);
    };
    for (const std::string& piece : pieces) {
      platform::throwIfCancelled(stop.stop_requested());
      // The piece's front end and its first chunk (it always has one) are one job: were they two,
      // the model thread would start another request's job as the front end ended, before this
      // request could queue its chunk, and a short request would wait for a second long chunk.
      std::vector<std::string> chunks;
      sink(turn([&] {
        chunks = manager_.phonemeChunks(piece);
        return speakChunk(chunks.front());
      }));
      for (std::size_t next = 1; next < chunks.size(); ++next) {
        platform::throwIfCancelled(stop.stop_requested());
        sink(turn([&] { return speakChunk(chunks[next]); }));
      }
    }
  }

  // Its samples are dropped; a stopped or failed warm-up leaves the engine as it was.
  void warmUpInBackground() override {
    std::stop_token stop;
    {
      std::lock_guard lock(warmUpMutex_);
      backgroundWarmUp_ = std::stop_source();
      stop = backgroundWarmUp_.get_token();
    }
    modelThread_.post([this, stop] { manager_.synthesizeDetailed(kBackgroundWarmUpText, std::nullopt, 1.0f, stop); });
  }

 private:
  void stopBackgroundWarmUp() {
    std::lock_guard lock(warmUpMutex_);
    backgroundWarmUp_.request_stop();
  }

  RivaruAneManager manager_;
  std::mutex warmUpMutex_;
  std::stop_source backgroundWarmUp_{std::nostopstate};
  // Declared last: ended (its queued work done) before the manager goes.
  ModelThread modelThread_;
};

}  // namespace

std::unique_ptr<SpeechEngine> makeRivaruEngine(const std::optional<std::filesystem::path>& modelFolder) {
  return std::make_unique<RivaruSpeechEngine>(modelFolder);
}

}  // namespace corvane::server
