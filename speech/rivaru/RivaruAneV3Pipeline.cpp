/*
 * Turns token ids, a 256-value style and a speed into audio by passing them through a chain of
 * Core ML models. The constructor finds the bucket sizes from file names and opens the models up
 * front; synthesize() validates, takes the lock and hands one call to a Run, which carries its
 * stop token and timings. Albert, PostAlbert, Alignment and Prosody run first. The total of the
 * rounded durations, T, then decides between a fixed-size decoder fed by the CPU harmonic source
 * and the Noise and Vocoder pair, and Tail runs only when no finished audio has come out yet.
 */
#include "speech/rivaru/RivaruAneV3Pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/core/DomainError.hpp"
#include "platform/ml/CompiledModelInstall.hpp"
#include "platform/ml/HalfConversion.hpp"
#include "speech/foundation/StringUtils.hpp"
#include "speech/rivaru/RivaruAneCompiledBundle.hpp"
#include "speech/rivaru/RivaruAneConstants.hpp"
#include "speech/rivaru/RivaruAneV3Arrays.hpp"
#include "speech/rivaru/RivaruAneV3Error.hpp"

namespace vocastrand::rivaru {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelPtr;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;
namespace V3 = RivaruAneV3Arrays;

namespace {

// Valid token ids are 0 to 177.
constexpr int kTokenVocabulary = 178;
constexpr int kBertWidth = 768;
// Prosody gives two F0 values per frame and the harmonic source makes 300 samples from each, hence
// 600.
constexpr int kSamplesPerFrame = 600;
constexpr int kMaxFrames = RivaruAneConstants::maxAcousticFrames;
// Speed is handed over as a half, so these bounds keep it from turning into zero or infinity in
// the conversion.
constexpr float kSmallestSpeed = 5.9604645e-8f;  // 2^-24, the smallest positive half
constexpr float kLargestSpeed = 65504.0f;        // the largest finite half
// A power of two, so it is stored in a half without rounding.
constexpr float kSourceWeight = 0.0009765625f;   // 2^-10

const char* const kValidationError = "Expected 2...512 valid tokens, finite 256-value style and positive speed";

// The key is the name used in models_, in the timings and in missingModel errors of a run; the
// bundle is the file name without its extension, so a bundle can change its suffix without
// touching Run.
struct BaseBundle {
  const char* key;
  const char* bundle;
  MLComputeUnits units;
};
constexpr BaseBundle kBaseBundles[] = {
    {"Albert", "RivaruAlbert", MLComputeUnits::cpuAndNeuralEngine},
    {"PostAlbert", "RivaruPostAlbert", MLComputeUnits::cpuAndNeuralEngine},
    {"Alignment", "RivaruAlignment", MLComputeUnits::cpuAndNeuralEngine},
    {"Prosody", "RivaruProsody_v2", MLComputeUnits::cpuAndNeuralEngine},
    {"Noise", "RivaruNoise_v2", MLComputeUnits::cpuAndGPU},
    {"Vocoder", "RivaruVocoder", MLComputeUnits::cpuAndNeuralEngine},
    {"Tail", "RivaruTail_v2", MLComputeUnits::cpuAndGPU},
};

// Removes a folder or file, ignoring failures.
void removeQuietly(const fs::path& path) {
  // The error_code overload keeps a failed removal from throwing in the middle of openBundle's
  // recovery.
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// The harmonic source of the parameter file `file`. Its errors say what is wrong with the file;
// these say which file it is as well.
RivaruAneV3NativeSource sourceFrom(const fs::path& file) {
  // JSON errors and rejected values both leave as invalidInput; a file that cannot be read still
  // throws its file-system error unchanged.
  try {
    return RivaruAneV3NativeSource(file);
  } catch (const nlohmann::json::exception& error) {
    throw RivaruAneV3Error::invalidInput("Invalid native source parameters in " + file.string() + ": " + error.what());
  } catch (const RivaruAneV3Error& error) {
    throw RivaruAneV3Error::invalidInput(error.value() + " in " + file.string());
  }
}

// Opens one bundle: the compiled folder when it is complete and loads, else the package compiled
// into place beside it.
MLModelPtr openBundle(const fs::path& folder, const std::string& name, MLComputeUnits units, bool lowPrecision) {
  const fs::path compiled = folder / (name + ".mlmodelc");
  const fs::path package = folder / (name + ".mlpackage");
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = units;
  configuration.allowLowPrecisionAccumulationOnGPU = lowPrecision;

  std::error_code error;
  // With the error_code overload a failed query counts as "no package", so a compiled bundle is
  // then kept rather than deleted.
  const bool packageExists = fs::exists(package, error);
  if (isCompiledBundle(compiled)) {
    try {
      return MLModel::load(compiled, configuration);
    } catch (...) {
      // A compiled bundle is only thrown away when the package can rebuild it: some bundles ship
      // compiled only, and deleting one after a passing failure would leave nothing to load.
      if (!packageExists) throw;
      // Control now falls through to the install below, which compiles the package afresh.
      removeQuietly(compiled);
    }
  } else if (fs::exists(fs::symlink_status(compiled, error))) {
    // The test uses symlink_status so that a dangling link is found and removed too; following the
    // link would report it as absent.
    removeQuietly(compiled);  // left by an interrupted copy
  }
  if (!packageExists) throw RivaruAneV3Error::missingModel(name);
  platform::ml::installCompiledModel(package, compiled);
  // This load is not guarded: if a freshly installed bundle fails as well, the error goes to the
  // caller instead of starting another rebuild.
  return MLModel::load(compiled, configuration);
}

// A bucket size in a file name is digits only: a sign ("RivaruAlbert_+64", "RivaruAlbert_-8") or
// a size beyond Int makes the name a stray one.
std::optional<int> parseBucket(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto value = StringUtils::parseDecimalInteger(text);
  // The range is checked before the cast, which could otherwise turn a huge number into a
  // plausible bucket size.
  if (!value || *value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*value);
}

// Everything the chain later relies on without checking again: a non-empty token list, a style
// long enough to be split at 128, and a speed a half can hold.
bool validInput(const std::vector<std::int32_t>& ids, const std::vector<float>& style, float speed) {
  if (ids.size() < 2 || ids.size() > static_cast<std::size_t>(RivaruAneConstants::maxInputTokens)) return false;
  for (const std::int32_t id : ids) {
    // As unsigned, a negative id becomes huge (-1 is 4294967295), so one comparison rejects both
    // ends of the range.
    if (static_cast<std::uint32_t>(id) >= static_cast<std::uint32_t>(kTokenVocabulary)) return false;
  }
  if (style.size() != 256) return false;
  for (const float value : style) {
    if (!std::isfinite(value)) return false;
  }
  // The lower bound also rejects zero and negative speeds.
  return std::isfinite(speed) && speed >= kSmallestSpeed && speed <= kLargestSpeed;
}

// Time since the clock's own epoch, so only the difference of two results means anything.
double milliseconds(std::chrono::steady_clock::time_point time) {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count()) /
         1e6;
}

// A copy whose last axis has length `length`: the first min(length, old) steps of every channel,
// zeros after. Rank 2 or 3, first dimension 1, float16 only.
MLMultiArrayPtr resizeTime(const MLMultiArray& array, std::int64_t length) {
  const auto& shape = array.shape();
  // The copy below moves raw 16-bit patterns without conversion, so any other element type must be
  // refused here.
  if ((shape.size() != 2 && shape.size() != 3) || shape[0] != 1 || array.dataType() != MLMultiArrayDataType::float16 ||
      length < 1) {
    throw RivaruAneV3Error::invalidInput("Invalid resize shape");
  }
  std::vector<std::int64_t> newShape = shape;
  newShape.back() = length;
  // Nothing below writes the steps after the kept ones, so their zeros depend on makeArray
  // returning a cleared array. The target is also addressed as packed rows of `length` values.
  auto resized = RivaruAneArrays::makeArray(newShape, MLMultiArrayDataType::float16);
  const std::int64_t channels = shape.size() == 3 ? shape[1] : 1;
  const std::int64_t oldLength = shape.back();
  // Rank 2 has a single channel, so its zero stride is only ever multiplied by channel 0.
  const std::int64_t channelStride = shape.size() == 3 ? array.strides()[1] : 0;
  const std::int64_t timeStride = array.strides().back();
  // Works in both directions: with T = 180 and a bucket of 256, an F0 curve of 360 steps grows to
  // 512, while a longer array is cut.
  const std::int64_t kept = std::min(length, oldLength);
  const auto* source = array.data<std::uint16_t>();
  auto* target = resized->data<std::uint16_t>();
  for (std::int64_t c = 0; c < channels; ++c) {
    const std::uint16_t* from = source + c * channelStride;
    std::uint16_t* to = target + c * length;
    // The source may have gaps between its steps, so its own strides are followed; only adjacent
    // steps can be copied as one block.
    if (timeStride == 1) {
      std::memcpy(to, from, static_cast<std::size_t>(kept) * sizeof(std::uint16_t));
    } else {
      for (std::int64_t t = 0; t < kept; ++t) to[t] = from[t * timeStride];
    }
  }
  return resized;
}

}  // namespace

// Collects the sizes of the bundles named prefix plus number. A size present both as package and
// as compiled bundle counts once, and a missing folder throws the file-system error.
std::vector<int> RivaruAneV3Pipeline::buckets(const fs::path& folder, const std::string& prefix) {
  std::set<int> sizes;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const fs::path& path = entry.path();
    const std::string extension = path.extension().string();
    if (extension != ".mlpackage" && extension != ".mlmodelc") continue;
    const std::string stem = path.stem().string();
    if (!path.filename().string().starts_with(prefix)) continue;
    // "RivaruAlbert_64" without its 13-character prefix leaves "64". The prefix was compared with
    // the whole file name, so it could be longer than the stem; the min keeps substr from throwing
    // then.
    if (const auto size = parseBucket(std::string_view(stem).substr(std::min(prefix.size(), stem.size())))) {
      sizes.insert(*size);
    }
  }
  // The set yields ascending sizes, which the bucket searches in Run::run depend on: the first one
  // large enough is then the smallest.
  return {sizes.begin(), sizes.end()};
}

// The parameter file and the bucket names are checked before any model is opened, so an incomplete
// folder fails before time is spent on compiling packages.
RivaruAneV3Pipeline::RivaruAneV3Pipeline(const fs::path& baseDirectory, const fs::path& fastDirectory,
                                         const fs::path& decoderDirectory)
    : source_(sourceFrom(fastDirectory / "native-source.json")) {
  albertBuckets_ = buckets(fastDirectory, "RivaruAlbert_");
  decoderBuckets_ = buckets(decoderDirectory, "RivaruDecoderPre_");
  // Both kinds of bucket are required, even though the flexible models could serve every length.
  if (albertBuckets_.empty() || decoderBuckets_.empty()) throw RivaruAneV3Error::missingModel("Static buckets");
  // Only the base models allow low-precision accumulation on the GPU; the bucketed ones and the
  // generator below are opened without it.
  for (const BaseBundle& bundle : kBaseBundles) {
    models_[bundle.key] = openBundle(baseDirectory, bundle.bundle, bundle.units, true);
  }
  for (const int size : albertBuckets_) {
    // The size in the key keeps the buckets apart from the flexible model, whose key is plain
    // "Albert".
    models_["Albert_" + std::to_string(size)] =
        openBundle(fastDirectory, "RivaruAlbert_" + std::to_string(size), MLComputeUnits::cpuAndNeuralEngine, false);
  }
  for (const int size : decoderBuckets_) {
    models_["Decoder_" + std::to_string(size)] = openBundle(
        decoderDirectory, "RivaruDecoderPre_" + std::to_string(size), MLComputeUnits::cpuAndNeuralEngine, false);
  }
  models_["SourceGenerator"] = openBundle(fastDirectory, "RivaruSourceGenerator", MLComputeUnits::cpuAndGPU, false);
}

// An unknown key gives null; the callers in Run turn that into missingModel.
MLModelPtr RivaruAneV3Pipeline::model(const std::string& key) const {
  const auto found = models_.find(key);
  return found == models_.end() ? nullptr : found->second;
}

// One synthesis run: the chain's steps with the run's timings and cancellation.
struct RivaruAneV3Pipeline::Run {
  // A reference is enough because a Run lives only inside synthesize(), while the lock is held.
  const RivaruAneV3Pipeline& pipeline;
  std::stop_token stop;
  // Milliseconds by model key, plus "NativeSource" for the CPU step; moved into the result at the
  // end of run().
  std::map<std::string, double> timings;

  using Inputs = std::map<std::string, MLMultiArrayPtr>;

  // Runs one model, first converting float inputs to the type the model declares. The map is taken
  // by value because converted arrays replace the given ones.
  platform::ml::MLDictionaryFeatureProvider predict(const std::string& key, Inputs inputs) {
    const MLModelPtr model = pipeline.model(key);
    if (!model) throw RivaruAneV3Error::missingModel(key);
    const auto start = std::chrono::steady_clock::now();
    const auto& declared = model->modelDescription().inputDescriptionsByName;
    platform::ml::MLDictionaryFeatureProvider provider;
    for (auto& [name, array] : inputs) {
      // An input the model does not declare, or one declared with another element type such as
      // int32, is passed on as it is.
      const auto description = declared.find(name);
      if (description != declared.end() && description->second.multiArrayConstraint) {
        const MLMultiArrayDataType wanted = description->second.multiArrayConstraint->dataType;
        if (wanted == MLMultiArrayDataType::float16 && array->dataType() != wanted) {
          array = V3::float16Array(array->shape(), *array);
        } else if (wanted == MLMultiArrayDataType::float32 && array->dataType() != wanted) {
          array = V3::float32Array(array->shape(), *array);
        }
      }
      provider.set(name, platform::ml::MLFeatureValue::multiArray(array));
    }
    // Checked once per model, just before the prediction; a stop requested during a prediction
    // takes effect at the next model.
    platform::throwIfCancelled(stop.stop_requested());
    auto output = model->prediction(provider);
    // The time includes the input conversion above, not only the prediction.
    timings[key] = milliseconds(std::chrono::steady_clock::now()) - milliseconds(start);
    return output;
  }

  static MLMultiArrayPtr output(const platform::ml::MLFeatureProvider& features, const std::string& name) {
    const auto value = features.featureValue(name);
    if (!value || !value->multiArrayValue()) throw RivaruAneV3Error::missingOutput(name);
    return value->multiArrayValue();
  }
  // Null when the feature is absent or holds no array, so the caller can try another name.
  static MLMultiArrayPtr optionalOutput(const platform::ml::MLFeatureProvider& features, const std::string& name) {
    const auto value = features.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
  }
  static MLMultiArrayPtr single16(const MLMultiArray& array) { return V3::float16Array(array.shape(), array); }
  static MLMultiArrayPtr single32(const MLMultiArray& array) { return V3::float32Array(array.shape(), array); }

  Result run(const std::vector<std::int32_t>& inputIds, const std::vector<float>& style, float speed) {
    const auto n = static_cast<std::int64_t>(inputIds.size());
    const std::vector<std::int32_t> ones(inputIds.size(), 1);
    const auto ids = V3::int32Array({1, n}, inputIds);
    const auto mask = V3::int32Array({1, n}, ones);
    // The style is split in two: values 128 to 255 go to PostAlbert and Prosody, values 0 to 127
    // to the decoder, generator, Noise and Vocoder.
    const auto styleS16 = V3::float16Array({1, 128}, std::span<const float>(style.data() + 128, 128));
    const auto timbre16 = V3::float16Array({1, 128}, std::span<const float>(style.data(), 128));
    const auto speed16 = V3::float16Array({1}, std::span<const float>(&speed, 1));

    // Albert: the smallest bucket that holds every token, padded with zeros; else the flexible model.
    MLMultiArrayPtr bert;
    const auto& albertBuckets = pipeline.albertBuckets_;
    const auto bucket = std::find_if(albertBuckets.begin(), albertBuckets.end(), [&](int b) { return b >= n; });
    if (bucket != albertBuckets.end()) {
      const std::int64_t b = *bucket;
      std::vector<std::int32_t> paddedIds(static_cast<std::size_t>(b), 0);
      std::vector<std::int32_t> paddedMask(static_cast<std::size_t>(b), 0);
      std::copy(inputIds.begin(), inputIds.end(), paddedIds.begin());
      // Only the first n positions are marked as real; the padding keeps id 0 and mask 0.
      std::fill_n(paddedMask.begin(), n, 1);
      const auto out = predict("Albert_" + std::to_string(b),
                               {{"input_ids", V3::int32Array({1, b}, paddedIds)},
                                {"attention_mask", V3::int32Array({1, b}, paddedMask)}});
      // The padding rows are dropped again by taking the first n * 768 values: 40 tokens in a
      // bucket of 64 keep 30,720 of 49,152. This needs the token axis to come before the width.
      const std::vector<float> rows = V3::readFloats(*output(out, "bert_dur"));
      // A model that gives fewer rows than tokens is malformed; say so rather than read past them.
      if (rows.size() < static_cast<std::size_t>(n) * kBertWidth) throw RivaruAneV3Error::invalidInput("Invalid bert_dur output");
      bert = V3::float16Array({1, n, kBertWidth}, std::span<const float>(rows.data(), static_cast<std::size_t>(n) * kBertWidth));
    } else {
      const auto out = predict("Albert", {{"input_ids", ids}, {"attention_mask", mask}});
      bert = single16(*output(out, "bert_dur"));
    }

    // From here on the ids and the mask are the unpadded ones, so bert must have exactly n rows
    // whichever branch made it.
    const auto post = predict("PostAlbert", {{"bert_dur", bert},
                                             {"input_ids", ids},
                                             {"attention_mask", mask},
                                             {"style_s", styleS16},
                                             {"speed", speed16}});
    const std::vector<float> predicted = V3::readFloats(*output(post, "duration"));
    std::vector<std::int32_t> durations;
    durations.reserve(predicted.size());
    long frames = 0;
    for (const float value : predicted) {
      // Tested before the cast, since converting NaN or an out-of-range float to an integer is
      // undefined.
      if (!std::isfinite(value) || value < 0.0f || value > static_cast<float>(kMaxFrames)) {
        throw RivaruAneV3Error::invalidInput("Invalid predicted durations");
      }
      // Halves round away from zero and every token keeps at least one frame: 0.3 becomes 1 and
      // 2.5 becomes 3.
      const auto rounded = std::max<std::int32_t>(static_cast<std::int32_t>(std::round(value)), 1);
      durations.push_back(rounded);
      frames += rounded;
    }
    // An empty prediction passes this test and is reported by the next one.
    if (!durations.empty() && durations.size() != inputIds.size()) {
      throw RivaruAneV3Error::invalidInput("Invalid predicted durations");
    }
    if (durations.empty() || frames < 2 || frames > kMaxFrames) {
      throw RivaruAneV3Error::invalidInput("Audio exceeds 2000-frame limit");
    }
    // Every later length follows from T: 2T pitch values, 120T + 1 spectrum columns and 600T
    // samples.
    const std::int64_t T = frames;

    const auto aligned = predict("Alignment", {{"pred_dur", V3::int32Array({1, static_cast<std::int64_t>(durations.size())}, durations)},
                                               {"d", single16(*output(post, "d"))},
                                               {"t_en", single16(*output(post, "t_en"))}});
    const auto asr = single16(*output(aligned, "asr"));
    const auto en = single16(*output(aligned, "en"));

    const auto prosody = predict("Prosody", {{"en", en}, {"style_s", styleS16}});
    // The raw arrays are kept beside the half copies so that the harmonic source and Noise read
    // the pitch without an extra rounding to half.
    const auto rawF0 = output(prosody, "F0");
    const auto rawN = output(prosody, "N");
    const auto f0 = single16(*rawF0);
    const auto noise = single16(*rawN);

    Result result;
    MLMultiArrayPtr xPre;
    MLMultiArrayPtr audio;
    const auto& decoderBuckets = pipeline.decoderBuckets_;
    // The smallest decoder bucket that holds all T frames; a longer utterance takes the flexible
    // branch.
    const auto decoder = std::find_if(decoderBuckets.begin(), decoderBuckets.end(), [&](int c) { return c >= T; });
    if (decoder != decoderBuckets.end()) {
      result.usedFastVocoder = true;
      const std::int64_t c = *decoder;
      const auto sourceStart = std::chrono::steady_clock::now();
      const std::vector<float> pitch = V3::readFloats(*rawF0);
      // For T = 100 there must be 200 values: they give 60,000 samples and 60,000 / 5 + 1 = 12,001
      // columns, the 120T + 1 that the shape below states. T is at most 2000, so the source's
      // limit of 4000 values holds too.
      if (pitch.size() != static_cast<std::size_t>(2 * T)) throw RivaruAneV3Error::invalidInput("Invalid F0 output");
      const std::vector<float> waveform = pipeline.source_.waveform(pitch);
      const std::vector<float> spectrum = pipeline.source_.spectrum(waveform);
      const auto har = V3::float32Array({1, RivaruAneV3NativeSource::spectrumRows, 120 * T + 1}, spectrum);
      timings["NativeSource"] = milliseconds(std::chrono::steady_clock::now()) - milliseconds(sourceStart);

      // Marks the T real frames; the zeros cover the frames added to fill the bucket.
      std::vector<float> decoderMask(static_cast<std::size_t>(c), 0.0f);
      std::fill_n(decoderMask.begin(), T, 1.0f);
      const auto decoded = predict("Decoder_" + std::to_string(c), {{"asr", resizeTime(*asr, c)},
                                                                     {"F0_curve", resizeTime(*f0, 2 * c)},
                                                                     {"N_pred", resizeTime(*noise, 2 * c)},
                                                                     {"style_timbre", timbre16},
                                                                     {"mask", V3::float16Array({1, 1, c}, decoderMask)}});
      // Cuts the bucket's padding off again, so the generator works at the utterance's true
      // length.
      const auto features = resizeTime(*output(decoded, "features"), 2 * T);

      const MLModelPtr generator = pipeline.model("SourceGenerator");
      if (!generator) throw RivaruAneV3Error::missingModel("SourceGenerator");
      const auto& declared = generator->modelDescription().inputDescriptionsByName;
      Inputs generatorInputs{{"features", features}, {"har", har}, {"style_timbre", timbre16}};
      // A generator that declares "ref_s" takes another input set: the features under the name
      // "x_pre", the whole style instead of its first half, and masks. The masks are all ones
      // because the features no longer hold padding.
      if (declared.contains("ref_s")) {
        generatorInputs = {{"x_pre", features},
                           {"har", har},
                           {"ref_s", V3::float32Array({1, 256}, style)},
                           {"mask", filled({1, 1, 2 * T}, 1.0f, MLMultiArrayDataType::float32)},
                           {"mask_x10", filled({1, 1, 20 * T}, 1.0f, MLMultiArrayDataType::float32)},
                           {"mask_x60", filled({1, 1, 120 * T + 1}, 1.0f, MLMultiArrayDataType::float32)}};
      }
      if (const auto weights = declared.find("weights_x10"); weights != declared.end()) {
        const auto& constraint = weights->second.multiArrayConstraint;
        // The declared second dimension tells the layout: 1 means {1, 1, length}, anything else or
        // no constraint means {1, length, 1}.
        const bool channelFirst = constraint && constraint->shape.size() > 1 && constraint->shape[1] == 1;
        // Finding "weights_x10" stands for both inputs. The lengths are 10 and 60 times the 2T
        // feature steps, the latter plus one: 2,000 and 12,001 for T = 100.
        for (const auto& [name, length] : {std::pair<std::string, std::int64_t>{"weights_x10", 20 * T},
                                           std::pair<std::string, std::int64_t>{"weights_x60", 120 * T + 1}}) {
          const std::vector<std::int64_t> shape = channelFirst ? std::vector<std::int64_t>{1, 1, length}
                                                               : std::vector<std::int64_t>{1, length, 1};
          generatorInputs[name] = filled(shape, kSourceWeight, MLMultiArrayDataType::float16);
        }
      }
      const auto generated = predict("SourceGenerator", std::move(generatorInputs));
      // The generator may finish the audio under either of two names, or stop at "x_pre" and leave
      // the last step to Tail.
      audio = optionalOutput(generated, "audio");
      if (!audio) audio = optionalOutput(generated, "waveform");
      if (!audio) {
        xPre = optionalOutput(generated, "x_pre");
        if (!xPre) throw RivaruAneV3Error::missingOutput("x_pre");
      }
    } else {
      // No bucket is large enough: Noise and Vocoder run at the true length, without padding or
      // mask, and usedFastVocoder keeps its default.
      const auto sources = predict("Noise", {{"F0_curve", single32(*rawF0)},
                                             {"style_timbre", V3::float32Array({1, 128}, std::span<const float>(style.data(), 128))}});
      const auto source0 = single16(*output(sources, "x_source_0"));
      const auto source1 = single16(*output(sources, "x_source_1"));
      const auto vocoded = predict("Vocoder", {{"asr", asr},
                                               {"F0_curve", f0},
                                               {"N_pred", noise},
                                               {"style_timbre", timbre16},
                                               {"x_source_0", source0},
                                               {"x_source_1", source1}});
      xPre = output(vocoded, "x_pre");
    }
    if (!audio) {
      const auto tail = predict("Tail", {{"x_pre", single32(*xPre)}});
      audio = output(tail, "audio");
    }

    result.audio = V3::readFloats(*audio);
    // The last guard before the result leaves: exactly 600 samples per frame (60,000 for T = 100),
    // all finite, whichever branch made them.
    if (result.audio.size() != static_cast<std::size_t>(kSamplesPerFrame * T) ||
        !std::all_of(result.audio.begin(), result.audio.end(), [](float v) { return std::isfinite(v); })) {
      throw RivaruAneV3Error::invalidInput("Invalid audio output");
    }
    result.frameCount = frames;
    result.durations = std::move(durations);
    // Moving the timings out leaves the Run spent, so each synthesis needs a new one.
    result.timings = std::move(timings);
    return result;
  }

  // An array of one repeated value; any type other than float16 gives float32.
  static MLMultiArrayPtr filled(const std::vector<std::int64_t>& shape, float value, MLMultiArrayDataType type) {
    std::int64_t count = 1;
    for (const auto dimension : shape) count *= dimension;
    const std::vector<float> values(static_cast<std::size_t>(count), value);
    return type == MLMultiArrayDataType::float16 ? V3::float16Array(shape, values) : V3::float32Array(shape, values);
  }
};

RivaruAneV3Pipeline::Result RivaruAneV3Pipeline::synthesize(const std::vector<std::int32_t>& inputIds,
                                                            const std::vector<float>& style, float speed,
                                                            std::stop_token stop) {
  // Validated before locking, so bad input fails at once instead of waiting for a running
  // synthesis.
  if (!validInput(inputIds, style, speed)) throw RivaruAneV3Error::invalidInput(kValidationError);
  // Held for the whole run, so one pipeline makes one utterance at a time. A waiting call notices
  // its stop request only after it has the lock and reaches its first prediction.
  std::lock_guard guard(lock_);
  Run run{*this, std::move(stop), {}};
  return run.run(inputIds, style, speed);
}

}  // namespace vocastrand::rivaru
