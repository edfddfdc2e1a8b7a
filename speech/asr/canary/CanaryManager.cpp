/*
 * Runs speech through four models in turn: preprocessor, encoder, decoder and projection, one
 * fixed window of 240000 samples at a time. Short audio takes a single window; longer audio is cut
 * either into overlapping windows, whose token streams are merged at the seams, or at the pauses
 * between speech segments, whose texts are joined by spaces. Both ways end in `transcribeWindow`,
 * and `detokenize` turns the token ids into text. The public calls take `lock_` once and hold it
 * for the whole recognition, while the `Locked` helpers expect it to be held already. File
 * decoding and voice detection happen before the lock is taken.
 */
#include "speech/asr/canary/CanaryManager.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/core/DomainError.hpp"
#include "platform/dsp/VectorMath.hpp"
#include "platform/ml/HalfConversion.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/common/ModelOutputs.hpp"
#include "speech/asr/common/OfflineFrontEnd.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/text/IcuRegex.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::canary {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

namespace {

// Distance between the starts of neighbouring windows: 240000 - 48000 = 192000 samples, or 12 s.
constexpr std::int64_t hopSamples = CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples;
constexpr std::int64_t frames = CanaryConfig::encoderFrames;
constexpr std::int64_t hidden = CanaryConfig::encoderHidden;

// Called between windows and between decoder steps; a prediction already running is not
// interrupted.
void checkStop(const std::stop_token& stop) {
  if (stop.stop_requested()) throw platform::CancellationError();
}

// The sequence length the decoder declares for "input_ids" (its last dimension), else 128.
std::int64_t declaredSequenceLength(const platform::ml::MLModel& decoder) {
  // Each link is checked in turn, because a model may lack the input, its array constraint or a
  // shape. In those cases the configured step count stands in.
  const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
  const auto found = inputs.find("input_ids");
  if (found == inputs.end() || !found->second.multiArrayConstraint ||
      found->second.multiArrayConstraint->shape.empty()) {
    return CanaryConfig::maxDecoderSteps;
  }
  return found->second.multiArrayConstraint->shape.back();
}

// Outputs read as numbers: any floating-point or integer element type the runtime has.
OutputContract numbers(std::vector<std::int64_t> extents = {}) {
  return OutputContract(MLMultiArrayDataType::float32, std::move(extents))
      .orElementType(MLMultiArrayDataType::float16)
      .orElementType(MLMultiArrayDataType::float64)
      .orElementType(MLMultiArrayDataType::int32);
}

// [1, at least `rows`, 1024] of a floating-point type.
OutputContract hiddenRows(std::int64_t rows) {
  // Only the middle extent may vary, and it has a lower bound: the callers read rows by index and
  // rely on that many being there.
  return OutputContract(MLMultiArrayDataType::float32, {1, OutputContract::anyExtent, hidden})
      .orElementType(MLMultiArrayDataType::float16)
      .orElementType(MLMultiArrayDataType::float64)
      .withMinimumExtent(1, rows);
}

// Turns an absent output into a processing error that carries the given message, so callers can
// use the array without a null check.
MLMultiArrayPtr required(const platform::ml::MLFeatureProvider& output, const std::string& name,
                         const OutputContract& contract, const std::string& missingMessage) {
  auto array = checkedOutput(output, name, contract);
  if (!array) throw ASRError::processingFailed(missingMessage);
  return array;
}

// Compiled once, on first use, and shared by later calls. It matches a marker such as `<|en|>`; as
// no bar may occur inside, two markers in a row are matched one by one.
const text::IcuRegex& specialToken() {
  static const text::IcuRegex regex("<\\|[^|]*\\|>");
  return regex;
}

}  // namespace

// `sequenceLength_` is read from the member `models_`, not from the parameter, which has been
// moved from by then. `models_` must therefore be declared before `sequenceLength_` in the class,
// since members are initialised in order of declaration.
CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)), sequenceLength_(declaredSequenceLength(*models_.decoder)) {}

CanaryManager::CanaryManager(CanaryModels models, CanaryLanguage source, CanaryLanguage target, bool pnc)
    : CanaryManager(std::move(models), CanaryConfig::makePrompt(source, target, pnc)) {}

std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision,
                                                   const models::ProgressHandler& progressHandler,
                                                   std::stop_token stop) {
  return std::make_unique<CanaryManager>(CanaryModels::downloadAndLoad(precision, progressHandler, stop));
}

std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision, CanaryLanguage source,
                                                   CanaryLanguage target, bool pnc,
                                                   const models::ProgressHandler& progressHandler,
                                                   std::stop_token stop) {
  CanaryModels models = CanaryModels::downloadAndLoad(precision, progressHandler, stop);
  return std::make_unique<CanaryManager>(std::move(models), source, target, pnc);
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioFile, std::stop_token stop) {
  // Decoding and resampling come before the lock, so a slow file does not hold up other callers.
  const std::vector<float> samples =
      AudioConverter(static_cast<double>(CanaryConfig::sampleRate)).resampleAudioFile(audioFile, stop);
  return transcribe(std::span<const float>(samples), stop);
}

std::string CanaryManager::transcribe(std::span<const float> audio, std::stop_token stop) {
  std::lock_guard guard(lock_);
  // Detokenizing stays under the lock as well, since the guard lives until the return value has
  // been built.
  return detokenize(dispatchLocked(audio, stop));
}

std::vector<std::int64_t> CanaryManager::transcribeTokens(std::span<const float> audio, std::stop_token stop) {
  std::lock_guard guard(lock_);
  return dispatchLocked(audio, stop);
}

std::vector<std::int64_t> CanaryManager::dispatchLocked(std::span<const float> audio, std::stop_token stop) {
  const auto n = static_cast<std::int64_t>(audio.size());
  // Exactly 240000 samples still fit one window and need no merging.
  if (n <= CanaryConfig::maxSamples) return transcribeWindow(audio, stop);
  // Differing language tokens at these two prompt positions mean translation. The size test comes
  // first because a caller may supply a shorter prompt, which has no such positions.
  if (prompt_.size() > CanaryConfig::promptTargetLangIndex &&
      prompt_[CanaryConfig::promptSourceLangIndex] != prompt_[CanaryConfig::promptTargetLangIndex]) {
    logger_.warning("Translating " + std::to_string(n) +
                    " samples (> 15 s) via overlap chunking; seam merges are unreliable for translation output. "
                    "Use transcribe(audio:vad:) to split at pauses.");
  }
  return transcribeOverlapping(audio, stop);
}

// Each window starts 192000 samples after the one before, and the last is cut at the end of the
// audio. For 500000 samples the result is 0 to 240000, 192000 to 432000 and 384000 to 500000. A
// count of zero or less gives one empty window.
std::vector<SampleRange> CanaryManager::overlappingWindows(std::int64_t sampleCount) {
  if (sampleCount <= CanaryConfig::maxSamples) return {{0, std::max<std::int64_t>(sampleCount, 0)}};
  std::vector<SampleRange> windows;
  for (std::int64_t start = 0;; start += hopSamples) {
    windows.push_back({start, std::min(start + CanaryConfig::maxSamples, sampleCount)});
    // Stops at the first window that reaches the end. Every further window therefore holds more
    // than the 48000 samples it shares with its predecessor, and none consists of repeated audio
    // alone.
    if (start + CanaryConfig::maxSamples >= sampleCount) return windows;
  }
}

std::vector<std::int64_t> CanaryManager::transcribeOverlapping(std::span<const float> audio, std::stop_token stop) {
  std::vector<std::int64_t> merged;
  for (const SampleRange& window : overlappingWindows(static_cast<std::int64_t>(audio.size()))) {
    checkStop(stop);
    const auto tokens = transcribeWindow(audio.subspan(static_cast<std::size_t>(window.start),
                                                       static_cast<std::size_t>(window.length())),
                                         stop);
    // Folds from left to right: each window is merged into all the text before it, so the windows
    // must be handled in time order.
    merged = mergeTokenStreams(merged, tokens, mergeWindowTokens, mergeMinMatch);
  }
  return merged;
}

// Joins two streams whose audio overlapped by finding the longest run of equal tokens between the
// end of `prefix` and the start of `suffix`, then dropping `suffix` up to the end of that run.
// With a `minMatch` of 2, prefix 7 8 9 10 and suffix 9 10 11 share the run 9 10, so `bestEnd` is 2
// and the result is 7 8 9 10 11.
std::vector<std::int64_t> CanaryManager::mergeTokenStreams(std::span<const std::int64_t> prefix,
                                                           std::span<const std::int64_t> suffix,
                                                           std::size_t windowTokens, std::size_t minMatch) {
  if (prefix.empty()) return {suffix.begin(), suffix.end()};
  if (suffix.empty()) return {prefix.begin(), prefix.end()};
  // Only the tokens near the seam are compared. This bounds the work and keeps a phrase repeated
  // far from the seam from being taken for the overlap.
  const auto tail = prefix.last(std::min(windowTokens, prefix.size()));
  const auto head = suffix.first(std::min(windowTokens, suffix.size()));
  // run[j + 1]: the common run ending at tail[i] and head[j]; one row, updated from the right.
  std::vector<std::size_t> run(head.size() + 1, 0);
  std::size_t best = 0;
  std::size_t bestEnd = 0;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    // Going from the right, `run[j - 1]` still holds the value for the previous tail token. From
    // the left it would already be updated, and a single tail token 5 against the head 5 5 would
    // count as a run of two. `run[0]` stays 0 and starts each run.
    for (std::size_t j = head.size(); j >= 1; --j) run[j] = tail[i] == head[j - 1] ? run[j - 1] + 1 : 0;
    for (std::size_t j = 1; j <= head.size(); ++j) {
      // The strict comparison keeps the first of equally long runs: the one that ends earliest in
      // the tail and, for the same tail token, earliest in the head.
      if (run[j] > best) {
        best = run[j];
        bestEnd = j;
      }
    }
  }
  std::vector<std::int64_t> joined(prefix.begin(), prefix.end());
  // A run shorter than `minMatch` may be chance, so nothing is dropped then and the streams are
  // simply placed end to end.
  const std::size_t skip = best >= minMatch ? bestEnd : 0;
  joined.insert(joined.end(), suffix.begin() + static_cast<std::ptrdiff_t>(skip), suffix.end());
  return joined;
}

// Packs neighbouring ranges greedily into groups, measuring from the group's start to the new
// range's end, so the pauses in between count too. With a limit of 240000, the ranges 0 to 100000,
// 120000 to 230000 and 250000 to 300000 give two groups: 0 to 230000 and 250000 to 300000. A
// single range above the limit is not cut but opens a group of its own.
std::vector<SampleRange> CanaryManager::packSegments(std::span<const SampleRange> ranges, std::int64_t maxSamples) {
  std::vector<SampleRange> groups;
  std::optional<SampleRange> open;
  for (const SampleRange& range : ranges) {
    if (range.end <= range.start) continue;
    if (!open) {
      open = range;
      continue;
    }
    // Such a range would give a negative span, which passes the length test below and would leave
    // a group that ends before it starts.
    if (range.end < open->start) {
      throw std::invalid_argument("speech segments must come in ascending order: " + std::to_string(range.start) +
                                  "..<" + std::to_string(range.end) + " ends before the group starting at " +
                                  std::to_string(open->start));
    }
    if (range.end - open->start <= maxSamples) {
      open->end = range.end;
    } else {
      groups.push_back(*open);
      open = range;
    }
  }
  // The last group is still open when the loop ends, and nothing else would store it.
  if (open) groups.push_back(*open);
  return groups;
}

std::string CanaryManager::transcribe(std::span<const float> audio, std::span<const aux::VadSegment> speechSegments,
                                      std::stop_token stop) {
  std::lock_guard guard(lock_);
  return transcribeSegmentsLocked(audio, speechSegments, stop);
}

std::string CanaryManager::transcribeSegmentsLocked(std::span<const float> audio,
                                                    std::span<const aux::VadSegment> segments, std::stop_token stop) {
  const auto n = static_cast<std::int64_t>(audio.size());
  std::vector<SampleRange> ranges;
  for (const aux::VadSegment& segment : segments) {
    // Segment bounds are fitted to the audio before they are used for `subspan`, which requires
    // offsets within range. A segment lying wholly outside the audio ends up with `start` not
    // below `end` and is left out.
    const std::int64_t start = std::clamp<std::int64_t>(segment.startSample(CanaryConfig::sampleRate), 0, n);
    const std::int64_t end = std::min(segment.endSample(CanaryConfig::sampleRate), n);
    if (start < end) ranges.push_back({start, end});
  }
  std::string result;
  for (const SampleRange& group : packSegments(ranges, CanaryConfig::maxSamples)) {
    checkStop(stop);
    const auto samples = audio.subspan(static_cast<std::size_t>(group.start), static_cast<std::size_t>(group.length()));
    // Packing joins ranges only within the limit, so a longer group is one unbroken segment. It
    // has no known pause to split at and goes through overlapping windows instead.
    const auto tokens = group.length() > CanaryConfig::maxSamples ? transcribeOverlapping(samples, stop)
                                                                  : transcribeWindow(samples, stop);
    const std::string groupText = text::trimWhitespaceAndNewlines(detokenize(tokens));
    // Skipped before the separator is added, so a group without text leaves no double space.
    if (groupText.empty()) continue;
    if (!result.empty()) result += ' ';
    result += groupText;
  }
  return result;
}

std::string CanaryManager::transcribe(std::span<const float> audio, aux::VadManager& vad,
                                      const aux::VadSegmentationConfig& segmentation, std::stop_token stop) {
  // The detector runs outside this recognizer's lock.
  const auto results = vad.processAudioSamples(audio);
  const auto segments = vad.segmentSpeech(std::span<const aux::VadResult>(results),
                                          static_cast<std::int64_t>(audio.size()), segmentation);
  std::lock_guard guard(lock_);
  return transcribeSegmentsLocked(audio, segments, stop);
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioFile, aux::VadManager& vad,
                                      const aux::VadSegmentationConfig& segmentation, std::stop_token stop) {
  const std::vector<float> samples =
      AudioConverter(static_cast<double>(CanaryConfig::sampleRate)).resampleAudioFile(audioFile, stop);
  return transcribe(std::span<const float>(samples), vad, segmentation, stop);
}

// Takes one window from samples to tokens. Each stage needs the length reported by the one before,
// as the arrays are padded to a fixed size and do not show where the speech ends. The stop token
// is looked at only in the decoding loop.
std::vector<std::int64_t> CanaryManager::transcribeWindow(std::span<const float> audio, std::stop_token stop) {
  const auto [mel, melLength] = runPreprocessor(audio);
  const auto [encoder, encoderLength] = runEncoder(mel, melLength);
  return greedyDecode(makeDecoderContext(*encoder, encoderLength), stop);
}

std::pair<MLMultiArrayPtr, std::int32_t> CanaryManager::runPreprocessor(std::span<const float> audio) {
  auto n = static_cast<std::int64_t>(audio.size());
  // The callers here pass at most 240000 samples; the cut guards the fixed-size buffer below
  // against being overrun.
  if (n > CanaryConfig::maxSamples) {
    logger_.warning("Audio " + std::to_string(n) + " samples > 15 s window; truncating to " +
                    std::to_string(CanaryConfig::maxSamples));
    n = CanaryConfig::maxSamples;
  }
  auto signal = MLMultiArray::make({1, CanaryConfig::maxSamples}, MLMultiArrayDataType::float32);
  float* samples = signal->data<float>();
  std::copy_n(audio.begin(), n, samples);
  // The model gets a full window whatever the input length, so the rest is silence, and
  // `audio_length` tells it how many samples are real.
  std::fill(samples + n, samples + CanaryConfig::maxSamples, 0.0F);
  const MLDictionaryFeatureProvider input({{"audio_signal", MLFeatureValue::multiArray(signal)},
                                           {"audio_length", MLFeatureValue::multiArray(OfflineFrontEnd::int32Scalar(
                                                                static_cast<std::int32_t>(n)))}});
  const auto output = models_.preprocessor->prediction(input);
  const std::string missing = "Canary preprocessor produced no `processed`";
  auto processed = required(output, "processed", numbers(), missing);
  const auto length = required(output, "processed_length", numbers(), missing);
  return {std::move(processed), static_cast<std::int32_t>(length->value(0))};
}

std::pair<MLMultiArrayPtr, std::int64_t> CanaryManager::runEncoder(const MLMultiArrayPtr& mel, std::int32_t melLength) {
  const MLDictionaryFeatureProvider input(
      {{"features", MLFeatureValue::multiArray(mel)},
       {"features_length", MLFeatureValue::multiArray(OfflineFrontEnd::int32Scalar(melLength))}});
  const auto output = models_.encoder->prediction(input);
  auto encoder = required(output, "encoder", hiddenRows(frames), "Canary encoder produced no `encoder`");
  // This output is optional, unlike the others: without it all 188 frames count as valid.
  const auto length = checkedOutput(output, "encoder_length", numbers());
  return {std::move(encoder), length ? static_cast<std::int64_t>(length->value(0)) : frames};
}

// Copies the encoder output into a float32 array of fixed shape, whatever floating-point type the
// model produced, and builds the mask that marks its real frames. A length of 100 gives 100 ones
// followed by 88 zeros.
CanaryManager::DecoderContext CanaryManager::makeDecoderContext(const MLMultiArray& encoder,
                                                                std::int64_t encoderLength) const {
  DecoderContext context;
  context.embeddings = MLMultiArray::make({1, frames, hidden}, MLMultiArrayDataType::float32);
  OfflineFrontEnd::copyMatrix(encoder, frames, hidden, context.embeddings->data<float>());
  // The upper bound keeps the fills inside the mask; the lower one leaves at least one frame
  // visible to the decoder even when the reported length is zero or negative.
  const std::int64_t valid = std::clamp<std::int64_t>(encoderLength, 1, frames);
  context.encoderMask = MLMultiArray::make({1, frames}, MLMultiArrayDataType::float32);
  float* mask = context.encoderMask->data<float>();
  std::fill(mask, mask + valid, 1.0F);
  std::fill(mask + valid, mask + frames, 0.0F);
  return context;
}

// Picks the most likely token at each step and feeds it back as input for the next. The decoder
// runs over the whole sequence each time, with the mask showing how much of it is filled. The
// returned tokens contain neither the prompt nor the end token.
std::vector<std::int64_t> CanaryManager::greedyDecode(const DecoderContext& context, std::stop_token stop) {
  const std::int64_t length = sequenceLength_;
  auto inputIds = MLMultiArray::make({1, length}, MLMultiArrayDataType::int32);
  auto decoderMask = MLMultiArray::make({1, length}, MLMultiArrayDataType::float32);
  std::int32_t* ids = inputIds->data<std::int32_t>();
  float* mask = decoderMask->data<float>();
  std::fill(ids, ids + length, 0);
  std::fill(mask, mask + length, 0.0F);
  const auto promptLength = static_cast<std::int64_t>(prompt_.size());
  // Bounded by the sequence length, so a prompt longer than the decoder's input cannot write past
  // the arrays.
  std::copy_n(prompt_.begin(), std::min(length, promptLength), ids);
  std::fill(mask, mask + std::min(length, promptLength), 1.0F);
  auto hiddenState = MLMultiArray::make({1, hidden}, MLMultiArrayDataType::float32);

  std::vector<std::int64_t> tokens;
  // A prompt that fills the sequence leaves no room for output. With 128 positions and a prompt of
  // ten tokens, up to 118 tokens can follow.
  if (promptLength >= length) return tokens;
  // The inputs are put together once. The loop then changes ids, mask and hidden state in place
  // through their pointers and counts on the providers referring to these same arrays.
  const MLDictionaryFeatureProvider decoderInput({{"input_ids", MLFeatureValue::multiArray(inputIds)},
                                                  {"decoder_mask", MLFeatureValue::multiArray(decoderMask)},
                                                  {"encoder_embeddings", MLFeatureValue::multiArray(context.embeddings)},
                                                  {"encoder_mask", MLFeatureValue::multiArray(context.encoderMask)}});
  const MLDictionaryFeatureProvider projectionInput({{"hidden", MLFeatureValue::multiArray(hiddenState)}});
  // Requires a row for each position, because the loop reads rows up to `length - 2`.
  const OutputContract decoderContract = hiddenRows(length);
  const OutputContract logitsContract = numbers();
  for (std::int64_t position = promptLength; position < length;) {
    checkStop(stop);
    const auto decoded = models_.decoder->prediction(decoderInput);
    const auto states = required(decoded, "decoder", decoderContract, "Canary decoder produced no `decoder`");
    // The state at the last filled position predicts the token for the next one. On the first step
    // with ten prompt tokens, `position` is 10 and row 9 is read.
    OfflineFrontEnd::copyMatrix(*states, 1, hidden, hiddenState->data<float>(), position - 1);
    const auto projected = models_.projection->prediction(projectionInput);
    const auto logits = required(projected, "logits", logitsContract, "Canary projection produced no `logits`");
    const std::int64_t token = argmax(*logits);
    // Checked before the token is stored, so the end token never reaches the caller. Without it
    // the loop ends when the sequence is full.
    if (token == CanaryConfig::eosId) break;
    tokens.push_back(token);
    ids[position] = static_cast<std::int32_t>(token);
    // Id and mask must be set together: the mask is what marks the new token as filled for the
    // next prediction.
    mask[position] = 1.0F;
    ++position;
  }
  return tokens;
}

// Returns the index of the largest value over the whole array in flat order, so the index is a
// token id only if the logits hold a single row. No values give 0.
std::int64_t CanaryManager::argmax(const MLMultiArray& logits) {
  const auto count = static_cast<std::size_t>(logits.count());
  if (count == 0) return 0;
  std::vector<float> widened;
  const float* values = nullptr;
  // Dense float32 data is read where it lies and dense float16 is widened in bulk. Anything else
  // is fetched by index, because a raw pointer would not follow gaps between elements or another
  // type.
  if (logits.dataType() == MLMultiArrayDataType::float32 && logits.isDense()) {
    values = logits.data<float>();
  } else if (logits.dataType() == MLMultiArrayDataType::float16 && logits.isDense()) {
    widened.resize(count);
    platform::ml::convertHalvesToFloats(logits.data<std::uint16_t>(), widened.data(), count);
    values = widened.data();
  } else {
    widened.resize(count);
    for (std::size_t i = 0; i < count; ++i) widened[i] = static_cast<float>(logits.value(static_cast<std::int64_t>(i)));
    values = widened.data();
  }
  const std::size_t best = platform::dsp::maximumIndex(values, count);
  // A NaN, negative infinity or the lowest finite float is no usable maximum and gives token 0.
  // That is not the end token, so decoding goes on.
  return values[best] > std::numeric_limits<float>::lowest() ? static_cast<std::int64_t>(best) : 0;
}

// Joins the pieces, turns word-start marks into spaces and removes special markers: the pieces
// "▁hel", "lo" and "▁world" become "hello world". Markers are removed only after joining, so one
// spread over several pieces is caught too.
std::string CanaryManager::detokenize(std::span<const std::int64_t> tokens) const {
  std::string joined;
  for (const std::int64_t id : tokens) {
    // Ids for which the tokenizer has no piece are passed over.
    if (const auto piece = models_.tokenizer->piece(id)) joined += *piece;
  }
  std::string spaced;
  spaced.reserve(joined.size());
  static constexpr std::string_view wordStart = "\u2581";
  for (std::size_t i = 0; i < joined.size();) {
    // `compare` shortens the range at the end of the string, so no separate length check is
    // needed. The other bytes are copied one at a time, which leaves multi-byte characters intact.
    if (joined.compare(i, wordStart.size(), wordStart) == 0) {
      spaced += ' ';
      i += wordStart.size();
    } else {
      spaced += joined[i++];
    }
  }
  const std::string trimmed = text::trimSpacesAndTabs(spaced);
  const std::string bare = specialToken().rewrite(trimmed, [](const std::vector<std::string>&) {
    return std::optional<std::string>(std::string());
  });
  // Trimmed a second time because removing a marker at either end can expose the space beside it:
  // `<|en|> hello` leaves a leading space.
  return text::trimSpacesAndTabs(bare);
}

}  // namespace vocastrand::asr::canary
