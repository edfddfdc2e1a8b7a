#pragma once
// The SenseVoice recognizer: turns a whole utterance of 16 kHz mono audio (up to 1800 feature
// frames; longer audio is cut there with a warning) into text with its tags. The encoder, steered
// by a language code and a text-normalisation code, emits CTC logits whose first four frames are
// query frames; their tokens decode to tags written "<|word|>" (the spoken language, emotion, event
// and normalisation among them) in front of the transcript. Greedy CTC decoding gives one raw
// string; the tags are then lifted out of it and the language tag picked.
//
// Every model output is checked (rank, extents, element type) before it is read; one that is
// smaller than what the recognizer reads fails with ASRError::processingFailed naming it.
//
// A recognizer is an actor: its public calls take one lock, so one transcription runs at a time;
// recognizers over the same bundle may run side by side. Its codes are fixed for its life. Calls
// block the caller. Logging is under "SenseVoiceManager".
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "speech/asr/common/OfflineFrontEnd.hpp"
#include "speech/asr/sensevoice/SenseVoiceModels.hpp"

namespace vocastrand::asr::sensevoice {

struct SenseVoiceTranscription {
  std::string text;                     // the transcript without tags
  std::optional<std::string> language;  // the chosen language tag's inner text
  std::vector<std::string> tags;        // every tag's inner text, in order

  bool operator==(const SenseVoiceTranscription&) const = default;
};

// The tags of a raw decoded string: every "<|...|>" (no "|" inside) in order, the text without
// them (spaces and tabs trimmed), and the language: the first tag that is one of "zh", "en", "yue",
// "ja", "ko", "nospeech" (exact), else the first tag, else none. "<||>" is a tag with empty text.
SenseVoiceTranscription transcriptionFromRaw(std::string_view raw);

class SenseVoiceManager {
 public:
  explicit SenseVoiceManager(SenseVoiceModels models, std::int32_t language = SenseVoiceConfig::defaultLanguage,
                             std::int32_t textNorm = SenseVoiceConfig::defaultTextNorm);

  // SenseVoiceModels::downloadAndLoad with the default codes.
  static std::unique_ptr<SenseVoiceManager> load(
      SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
      const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

  // The text of the audio file (converted to 16 kHz mono first; conversion errors pass through).
  std::string transcribe(const std::filesystem::path& audioFile);
  std::string transcribe(std::span<const float> audio);
  SenseVoiceTranscription transcribeDetailed(std::span<const float> audio);

  // The raw decoded string of the samples: the best token of each of the first min(logit frames,
  // T + 4) frames, repeats and blanks collapsed, pieces joined with "▁" as a space and trimmed.
  std::string transcribeRaw(std::span<const float> audio);

  std::int32_t language() const noexcept { return language_; }
  std::int32_t textNorm() const noexcept { return textNorm_; }
  const SenseVoiceModels& models() const noexcept { return models_; }

 private:
  std::string decodeRawUnlocked(std::span<const float> audio);

  const SenseVoiceModels models_;
  const std::int32_t language_;
  const std::int32_t textNorm_;
  std::mutex mutex_;
  OfflineFrontEnd::ScratchArrays scratch_;  // the models' input arrays, reused under mutex_
};

}  // namespace vocastrand::asr::sensevoice
