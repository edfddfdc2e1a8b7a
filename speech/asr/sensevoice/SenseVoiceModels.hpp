#pragma once
// The SenseVoice model bundle: the preprocessor (waveform to feature frames, CPU only), the encoder
// of a precision (feature frames and the language and text-normalisation codes to CTC logits) and
// the id-to-piece vocabulary. The bundle lives in <models root>/sensevoice-small
// (Repo::senseVoiceSmall), follows the shared offline bundle procedure (OfflineBundle.hpp) and is
// fetched with the precision's raw value as the hub variant, so only that encoder is downloaded.
// Logging is under "SenseVoiceModels". Every call blocks the caller.
#include <filesystem>
#include <set>
#include <stop_token>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/common/OfflineBundle.hpp"
#include "speech/asr/sensevoice/SenseVoiceConfig.hpp"

namespace vocastrand::asr::sensevoice {

struct SenseVoiceModels {
  platform::ml::MLModelPtr preprocessor;
  platform::ml::MLModelPtr encoder;
  OfflineVocabulary vocabulary;

  // "SenseVoicePreprocessor.mlmodelc", the precision's encoder ".mlmodelc" and "vocab.json".
  static std::set<std::string> requiredFiles(SenseVoiceEncoderPrecision precision);
  static const OfflineBundleFamily& family();
  // <models root>/sensevoice-small. Nothing is created.
  static std::filesystem::path bundleDirectory();

  static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
                                          const models::ProgressHandler& progressHandler = {},
                                          std::stop_token stop = {});
  static std::filesystem::path download(SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
                                        bool force = false, const models::ProgressHandler& progressHandler = {},
                                        std::stop_token stop = {});
  // The preprocessor, then the encoder, then the vocabulary. Throws ASRError::processingFailed
  // "SenseVoice model not found: <name>", the vocabulary errors and the runtime's errors unchanged.
  static SenseVoiceModels load(const std::filesystem::path& folder,
                               SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16);
  static bool modelsExist(const std::filesystem::path& folder,
                          SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16);
};

}  // namespace vocastrand::asr::sensevoice
