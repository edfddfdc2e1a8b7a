/*
 * Runs audio through the preprocessor and the encoder, decodes the CTC logits greedily into one
 * raw string and splits that string into tags, language and text. Both transcribe overloads end in
 * transcribeDetailed, which, like transcribeRaw, takes the lock and then calls decodeRawUnlocked.
 * That method must run with the lock held, because the scratch arrays are reused from call to
 * call.
 */
#include "speech/asr/sensevoice/SenseVoiceManager.hpp"

#include <algorithm>
#include <array>

#include "speech/asr/ASRError.hpp"
#include "speech/asr/LogitsArgmax.hpp"
#include "speech/asr/common/ModelOutputs.hpp"
#include "speech/asr/common/OfflineFrontEnd.hpp"
#include "speech/asr/ctc/CtcGreedyDecoder.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/text/IcuRegex.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::sensevoice {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArrayPtr;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("SenseVoiceManager");
  return instance;
}

const text::IcuRegex& tagPattern() {
  // Group 1 is the tag's inner text. Barring "|" inside it keeps a match from running on into the
  // next tag, so "<|en|><|HAPPY|>" gives two matches.
  static const text::IcuRegex pattern("<\\|([^|]*)\\|>");
  return pattern;
}

constexpr std::array<std::string_view, 6> languageTags = {"zh", "en", "yue", "ja", "ko", "nospeech"};

}  // namespace

SenseVoiceTranscription transcriptionFromRaw(std::string_view raw) {
  SenseVoiceTranscription transcription;
  for (const auto& match : tagPattern().findAll(raw)) transcription.tags.push_back(match.group(raw, 1));
  // Tags are cut out wherever they stand, and the trim comes after the cut: "<|en|><|HAPPY|>
  // hello" leaves " hello" and then "hello".
  transcription.text = text::trimSpacesAndTabs(
      tagPattern().rewrite(raw, [](const std::vector<std::string>&) { return std::optional<std::string>(""); }));
  // The outer search walks the tags, so their order in the text decides, not the order of
  // languageTags: HAPPY, ko, en gives "ko".
  const auto language = std::find_if(transcription.tags.begin(), transcription.tags.end(), [](const std::string& tag) {
    return std::find(languageTags.begin(), languageTags.end(), tag) != languageTags.end();
  });
  if (language != transcription.tags.end()) {
    transcription.language = *language;
  } else if (!transcription.tags.empty()) {
    // With no known language among the tags the first one is taken as it is, so this field can
    // hold a word that is not a language.
    transcription.language = transcription.tags.front();
  }
  return transcription;
}

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm) {}

std::unique_ptr<SenseVoiceManager> SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                                           const models::ProgressHandler& progressHandler,
                                                           std::stop_token stop) {
  return std::make_unique<SenseVoiceManager>(SenseVoiceModels::downloadAndLoad(precision, progressHandler, stop));
}

std::string SenseVoiceManager::transcribe(const std::filesystem::path& audioFile) {
  // The file is converted before transcribeDetailed takes the lock, so a long conversion does not
  // hold up other transcriptions.
  return transcribe(AudioConverter(static_cast<double>(SenseVoiceConfig::sampleRate)).resampleAudioFile(audioFile));
}

std::string SenseVoiceManager::transcribe(std::span<const float> audio) { return transcribeDetailed(audio).text; }

SenseVoiceTranscription SenseVoiceManager::transcribeDetailed(std::span<const float> audio) {
  std::lock_guard lock(mutex_);
  return transcriptionFromRaw(decodeRawUnlocked(audio));
}

std::string SenseVoiceManager::transcribeRaw(std::span<const float> audio) {
  std::lock_guard lock(mutex_);
  return decodeRawUnlocked(audio);
}

std::string SenseVoiceManager::decodeRawUnlocked(std::span<const float> audio) {
  const MLMultiArrayPtr features = OfflineFrontEnd::runPreprocessor(*models_.preprocessor, audio,
                                                                    "SenseVoice preprocessor produced no `features`", &scratch_);
  std::int64_t frames = features->shape()[1];
  if (frames > SenseVoiceConfig::maxFrames) {
    logger().warning("Audio exceeds max length; truncating " + std::to_string(frames) + " \u2192 " +
                     std::to_string(SenseVoiceConfig::maxFrames) + " frames");
    // Cut before the bucket is picked and the length is set, so that both describe the same
    // frames: 2000 frames become 1800 in each.
    frames = SenseVoiceConfig::maxFrames;
  }
  // The bucket selects one of the fixed encoder input lengths, while speech_lengths below still
  // carries the real frame count.
  const std::int64_t bucket = SenseVoiceConfig::pickBucket(frames);
  const ZeroCopyFeatureProvider input({
      {"speech", MLFeatureValue(OfflineFrontEnd::speechInput(*features, frames, bucket, &scratch_))},
      {"speech_lengths", MLFeatureValue(OfflineFrontEnd::int32Scalar(static_cast<std::int32_t>(frames)))},
      {"language", MLFeatureValue(OfflineFrontEnd::int32Scalar(language_))},
      {"textnorm", MLFeatureValue(OfflineFrontEnd::int32Scalar(textNorm_))},
  });
  const auto output = models_.encoder->prediction(input);
  const MLMultiArrayPtr logits = checkedOutput(output, "ctc_logits", OfflineFrontEnd::scoresContract(0));
  if (!logits) throw ASRError::processingFailed("SenseVoice encoder produced no `ctc_logits`");
  // The logits start with four query frames, so 100 audio frames fill 104 rows and later rows are
  // left unread. The minimum keeps the count inside the array when the encoder returns fewer.
  const std::int64_t validFrames = std::min(logits->shape()[1], frames + SenseVoiceConfig::numQueryTokens);
  const auto best = LogitsArgmax::argmaxPerFrame(*OfflineFrontEnd::withContiguousRows(logits), validFrames);
  // Repeats collapse before blanks drop out, so a blank between two equal tokens keeps both: 5 5 0
  // 5 becomes 5 5.
  return ctc::decodeCtcTokenIds(ctc::collapseCtcPath(best, SenseVoiceConfig::blankId), models_.vocabulary);
}

}  // namespace vocastrand::asr::sensevoice
