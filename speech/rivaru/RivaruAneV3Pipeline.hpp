#pragma once
// The v3 Rivaru model chain: every model of a v3 model set, loaded once, and the synthesis run
// that turns one chunk of token ids, a 256-value style row and a speed into 24 kHz audio.
//
// Folders (the v3 asset folder's "base", "fast" and "decoder"):
//   base/    RivaruAlbert, RivaruPostAlbert, RivaruAlignment, RivaruProsody_v2, RivaruNoise_v2,
//            RivaruVocoder, RivaruTail_v2                    (flexible shapes)
//   fast/    RivaruAlbert_<n> for each Albert bucket n, RivaruSourceGenerator, native-source.json
//   decoder/ RivaruDecoderPre_<n> for each decoder bucket n
// each bundle as "<name>.mlmodelc" (compiled) or "<name>.mlpackage" (compiled beside it on first
// load and kept). Bucket sizes come from the file names.
//
// Run: Albert (the smallest bucket holding the tokens, else the flexible model), PostAlbert
// (durations), Alignment, Prosody (F0 and N, two values per frame), then either the bucketed route
// (harmonic source on the CPU, the smallest decoder bucket holding the frames, SourceGenerator, and
// Tail when the generator gives x_pre) or the base route (Noise, Vocoder, Tail). 600 samples per
// acoustic frame.
//
// Thread safety: `synthesize` may be called from any thread; whole runs are serialised by the
// pipeline's own lock.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/rivaru/RivaruAneV3NativeSource.hpp"

namespace vocastrand::rivaru {

class RivaruAneV3Pipeline {
 public:
  struct Result {
    std::vector<float> audio;          // 600 samples per frame, all finite
    long frameCount = 0;               // T, 2 ... 2000
    std::vector<std::int32_t> durations;  // frames per token, each at least 1
    // Milliseconds per step: the model key of every prediction that ran ("Albert" or "Albert_<b>",
    // "PostAlbert", "Alignment", "Prosody", "Decoder_<c>", "SourceGenerator", "Noise", "Vocoder",
    // "Tail") and "NativeSource" for the harmonic source.
    std::map<std::string, double> timings;
    bool usedFastVocoder = false;      // the bucketed decoder route ran
  };

  // Loads the whole model set. Throws the harmonic source's errors (native-source.json), the
  // folder listing's filesystem_error, RivaruAneV3Error::missingModel("Static buckets") when a
  // folder holds no Albert or decoder bucket, missingModel(<bundle base name>) for a bundle that
  // exists neither compiled nor as a package, and the platform's compile / copy / load errors.
  RivaruAneV3Pipeline(const std::filesystem::path& baseDirectory, const std::filesystem::path& fastDirectory,
                      const std::filesystem::path& decoderDirectory);

  RivaruAneV3Pipeline(const RivaruAneV3Pipeline&) = delete;
  RivaruAneV3Pipeline& operator=(const RivaruAneV3Pipeline&) = delete;

  // `inputIds`: one chunk with its boundary tokens (2 ... 512 ids, each 0 ... 177); `style`: 256
  // finite values, timbre half first (values 0-127), then the prosody half; `speed`: finite, at
  // least 2^-24 and at most 65504. Throws RivaruAneV3Error (invalidInput, missingOutput,
  // missingModel), the harmonic source's errors, the platform's prediction errors, and
  // platform::CancellationError when `stop` is requested before a prediction.
  Result synthesize(const std::vector<std::int32_t>& inputIds, const std::vector<float>& style, float speed,
                    std::stop_token stop = {});

  const std::vector<int>& albertBuckets() const noexcept { return albertBuckets_; }
  const std::vector<int>& decoderBuckets() const noexcept { return decoderBuckets_; }
  const RivaruAneV3NativeSource& source() const noexcept { return source_; }
  // The loaded model under a key of the table above, or null.
  platform::ml::MLModelPtr model(const std::string& key) const;

  // The sorted, distinct sizes n of the entries "<prefix><n>.mlpackage" / ".mlmodelc" directly in
  // `folder`. Throws the listing's filesystem_error.
  static std::vector<int> buckets(const std::filesystem::path& folder, const std::string& prefix);

 private:
  struct Run;

  std::map<std::string, platform::ml::MLModelPtr> models_;
  std::vector<int> albertBuckets_;
  std::vector<int> decoderBuckets_;
  RivaruAneV3NativeSource source_;
  std::mutex lock_;
};

}  // namespace vocastrand::rivaru
