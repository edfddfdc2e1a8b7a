/*
 * Drives an utterance through preprocessor, encoder, alphas model, integrate-and-fire and decoder,
 * and turns the winning ids into text or timed segments. The file overloads convert the audio and
 * hand it to the sample overloads, which hold the mutex for the whole pass. The private steps
 * expect that lock to be held already, since the mutex is not recursive and the scratch arrays are
 * shared by both halves of the pipeline. The encoding made by the front half feeds the decoder
 * and, for timestamps, the placement of the pieces.
 */
#include "speech/asr/paraformer/ParaformerManager.hpp"

#include <algorithm>

#include "speech/asr/ASRError.hpp"
#include "speech/asr/LogitsArgmax.hpp"
#include "speech/asr/common/ModelOutputs.hpp"
#include "speech/asr/common/OfflineFrontEnd.hpp"
#include "speech/asr/ctc/CtcGreedyDecoder.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"

namespace vocastrand::asr::paraformer {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("ParaformerManager");
  return instance;
}

// Evaluates to 3, which skips the blank, start and end ids (0, 1 and 2) when text is built.
constexpr std::int64_t firstTextId = ParaformerConfig::eosId + 1;

std::vector<float> samplesOf(const std::filesystem::path& audioFile) {
  return AudioConverter(static_cast<double>(ParaformerConfig::sampleRate)).resampleAudioFile(audioFile);
}

}  // namespace

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

std::unique_ptr<ParaformerManager> ParaformerManager::load(ParaformerPrecision precision,
                                                           const models::ProgressHandler& progressHandler,
                                                           std::stop_token stop) {
  // The mutex member makes the class neither copyable nor movable, so it is built in place on the
  // heap.
  return std::make_unique<ParaformerManager>(ParaformerModels::downloadAndLoad(precision, progressHandler, stop));
}

std::string ParaformerManager::transcribe(const std::filesystem::path& audioFile) {
  // The conversion runs before the lock is taken, so a long file does not hold up another
  // transcription. The temporary vector lives until the end of the full expression, which keeps
  // the span over it valid during the inner call.
  return transcribe(samplesOf(audioFile));
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::filesystem::path& audioFile) {
  return transcribeWithTimestamps(samplesOf(audioFile));
}

ParaformerEncoding ParaformerManager::encode(std::span<const float> audio) {
  std::lock_guard lock(mutex_);
  return encodeUnlocked(audio);
}

std::string ParaformerManager::transcribe(std::span<const float> audio) {
  std::lock_guard lock(mutex_);
  const Decoded decoded = decodeTokens(encodeUnlocked(audio));
  // Has to come before tokenIds, which dereferences the logits; they are null when no token fired.
  if (decoded.tokenCount == 0) return "";
  ctc::TokenIds textIds;
  for (const std::int64_t id : tokenIds(decoded)) {
    if (id >= firstTextId) textIds.push_back(id);
  }
  return ctc::decodeCtcTokenIds(textIds, models_.vocabulary);
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(std::span<const float> audio) {
  std::lock_guard lock(mutex_);
  // The encoding is kept in a variable because its alphas are needed again after decoding, to
  // place the pieces in time.
  const ParaformerEncoding encoding = encodeUnlocked(audio);
  const Decoded decoded = decodeTokens(encoding);
  if (decoded.tokenCount == 0) return {};
  std::vector<std::string> pieces;
  for (const std::int64_t id : tokenIds(decoded)) {
    if (id < firstTextId) continue;
    const auto piece = models_.vocabulary.find(id);
    // Ids without a vocabulary entry and empty pieces are left out, so there may be fewer pieces
    // than fired tokens; placeTokens rescales the alphas when the counts differ.
    if (piece != models_.vocabulary.end() && !piece->second.empty()) pieces.push_back(piece->second);
  }
  return ParaformerTimestamps::mergeSegments(ParaformerTimestamps::placeTokens(pieces, encoding.alphas, audio));
}

// Produces the encoder rows and alphas for the first `frames` feature frames. The caller must hold
// the mutex, because the scratch arrays are written here.
ParaformerEncoding ParaformerManager::encodeUnlocked(std::span<const float> audio) {
  const MLMultiArrayPtr features = OfflineFrontEnd::runPreprocessor(*models_.preprocessor, audio,
                                                                    "Paraformer preprocessor produced no `features`", &scratch_);
  ParaformerEncoding encoding;
  encoding.frames = features->shape()[1];
  // The cut comes before the bucket is picked, so bucket, length input and output checks all use
  // the shortened count: 700 frames go on as 512.
  if (encoding.frames > ParaformerConfig::decoderEncFrames) {
    logger().warning("audio too long (" + std::to_string(encoding.frames) + " frames); truncating to " +
                     std::to_string(ParaformerConfig::decoderEncFrames));
    encoding.frames = ParaformerConfig::decoderEncFrames;
  }
  const std::int64_t frames = encoding.frames;
  encoding.bucket = ParaformerConfig::pickEncoderBucket(frames);

  const ZeroCopyFeatureProvider encoderInput({
      {"speech", MLFeatureValue(OfflineFrontEnd::speechInput(*features, frames, encoding.bucket, &scratch_))},
      {"speech_lengths", MLFeatureValue(OfflineFrontEnd::int32Scalar(static_cast<std::int32_t>(frames)))},
  });
  const auto encoded = models_.encoder->prediction(encoderInput);
  const OutputContract encoderContract =
      OutputContract(MLMultiArrayDataType::float32, {1, OutputContract::anyExtent, ParaformerConfig::encoderDim}, 0)
          .orElementType(MLMultiArrayDataType::float16)
          .withMinimumExtent(1, frames);
  const MLMultiArrayPtr encoderOutput = checkedOutput(encoded, "enc_out", encoderContract);
  if (!encoderOutput) throw ASRError::processingFailed("Paraformer encoder produced no `enc_out`");

  // The alphas model gets the encoder output as it came, padding included; just the leading
  // `frames` weights are kept below.
  const ZeroCopyFeatureProvider alphasInput({{"enc_out", MLFeatureValue(encoderOutput)}});
  const auto predicted = models_.cifAlphas->prediction(alphasInput);
  const OutputContract alphasContract = OutputContract(MLMultiArrayDataType::float32, {1, OutputContract::anyExtent}, 0)
                                            .orElementType(MLMultiArrayDataType::float16)
                                            .orElementType(MLMultiArrayDataType::float64)
                                            .withMinimumExtent(1, frames);
  const MLMultiArrayPtr alphas = checkedOutput(predicted, "alphas", alphasContract);
  if (!alphas) throw ASRError::processingFailed("Paraformer CifAlphas produced no `alphas`");
  encoding.alphas = OfflineFrontEnd::leadingValues(*alphas, frames);

  // Pads to the decoder's fixed 512 rows. The cut above guarantees that `frames` fits.
  encoding.encoderRows = OfflineFrontEnd::paddedRows(*encoderOutput, frames, ParaformerConfig::decoderEncFrames,
                                                     ParaformerConfig::encoderDim, &scratch_, "enc");
  return encoding;
}

ParaformerManager::Decoded ParaformerManager::decodeTokens(const ParaformerEncoding& encoding) {
  // Reads the padded float32 rows rather than the raw encoder output, which the contract also
  // allows to be float16. Passing the real frame count keeps the zero rows out of the integration.
  const CifResult cif = ParaformerCif::integrateAndFireWithFireFrames(
      encoding.encoderRows->data<float>(), encoding.frames, ParaformerConfig::encoderDim, encoding.alphas);
  Decoded decoded;
  decoded.tokenCount = cif.embeds.count;
  if (decoded.tokenCount == 0) return decoded;
  if (decoded.tokenCount > ParaformerConfig::decoderMaxTokens) {
    logger().warning("decoder takes at most " + std::to_string(ParaformerConfig::decoderMaxTokens) +
                     " tokens; decoding the first " + std::to_string(ParaformerConfig::decoderMaxTokens) + " of " +
                     std::to_string(decoded.tokenCount));
    // Embeddings are stored row after row, so lowering the count is enough to select the first 128
    // tokens.
    decoded.tokenCount = ParaformerConfig::decoderMaxTokens;
  }
  const std::int64_t n = decoded.tokenCount;
  const auto embeddings = OfflineFrontEnd::paddedRows(cif.embeds.values.data(), n, ParaformerConfig::decoderMaxTokens,
                                                      ParaformerConfig::encoderDim, &scratch_, "ac");
  // Both arrays are padded to fixed sizes, so "elen" and "tn" carry the counts of real rows and
  // tokens.
  const ZeroCopyFeatureProvider decoderInput({
      {"enc", MLFeatureValue(encoding.encoderRows)},
      {"elen", MLFeatureValue(OfflineFrontEnd::int32Scalar(static_cast<std::int32_t>(encoding.frames)))},
      {"ac", MLFeatureValue(embeddings)},
      {"tn", MLFeatureValue(OfflineFrontEnd::int32Scalar(static_cast<std::int32_t>(n)))},
  });
  const auto output = models_.decoder->prediction(decoderInput);
  const MLMultiArrayPtr logits = checkedOutput(output, "logits", OfflineFrontEnd::scoresContract(n));
  if (!logits) throw ASRError::processingFailed("Paraformer decoder produced no `logits`");
  decoded.logits = OfflineFrontEnd::withContiguousRows(logits);
  return decoded;
}

// Picks the highest-scoring id for each of the first tokenCount rows, leaving out padded slots.
// The logits must not be null, which the callers ensure by returning early on a zero count.
std::vector<std::int64_t> ParaformerManager::tokenIds(const Decoded& decoded) const {
  return LogitsArgmax::argmaxPerFrame(*decoded.logits, decoded.tokenCount);
}

}  // namespace vocastrand::asr::paraformer
