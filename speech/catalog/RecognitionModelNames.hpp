#pragma once
// File names of the recognition model sets. Each family has its base names (the model's name
// without extension) and its file names relative to the repository folder (".mlmodelc" marks a
// compiled model bundle). Required-file sets are returned as value copies; the stored ones are
// built once, thread-safely, on first use. Everything here is pure and callable from any thread.

#include <array>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "speech/catalog/RawValues.hpp"
#include "speech/catalog/Repo.hpp"

namespace vocastrand::catalog {

// An unordered set of names relative to a repository folder ("/" between path segments).
using FileSet = std::set<std::string>;
FileSet makeFileSet(std::initializer_list<std::string_view> names);

// The encoder precision of the Parakeet v3 recognizer; raw values "int8", "int8-v2", "int4".
enum class ParakeetEncoderPrecision { int8, int8V2, int4 };
std::string_view encoderFileName(ParakeetEncoderPrecision precision);

// The precision of the Canary recognizer's encoder and decoder; raw values "int4", "fp16", "int8".
// The recognizer names it asr::CanaryPrecision (speech/asr/CanaryPrecision.hpp).
enum class CanaryPrecision { int4, fp16, int8 };

// The encoder precision of the Parakeet Unified recognizer: `int8` selects the "_int8" model
// files, `fp16` the plain ones. The recognizer names it asr::UnifiedEncoderPrecision
// (speech/asr/UnifiedEncoderPrecision.hpp).
enum class UnifiedEncoderPrecision { int8, fp16 };

namespace ModelNames {

namespace ASR {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view ctcHead = "CtcHead";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view encoderV2File = "Encoder_v2.mlmodelc";
inline constexpr std::string_view encoderInt4File = "EncoderInt4.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
inline constexpr std::string_view jointFile = "JointDecision.mlmodelc";
inline constexpr std::string_view jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr std::string_view ctcHeadFile = "CtcHead.mlmodelc";
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";

FileSet requiredModels();       // v2 set: preprocessor, encoder, decoder, JointDecision
FileSet requiredModelsFused();  // preprocessor, decoder, JointDecision (no encoder bundle)
FileSet requiredModelsV3(ParakeetEncoderPrecision precision);
std::string_view vocabulary(Repo repo);  // "parakeet_vocab.json" for every repository
}  // namespace ASR

namespace CTC {
inline constexpr std::string_view melSpectrogram = "MelSpectrogram";
inline constexpr std::string_view audioEncoder = "AudioEncoder";
inline constexpr std::string_view melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr std::string_view audioEncoderPath = "AudioEncoder.mlmodelc";
inline constexpr std::string_view vocabularyPath = "vocab.json";
FileSet requiredModels();
}  // namespace CTC

namespace Canary {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view projection = "Projection";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view encoderInt4 = "EncoderInt4";
inline constexpr std::string_view encoderInt8 = "EncoderInt8";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view decoderInt4 = "DecoderInt4";
inline constexpr std::string_view decoderInt8 = "DecoderInt8";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view projectionFile = "Projection.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
// The encoder and decoder base names of a precision.
std::string_view encoderName(CanaryPrecision precision);
std::string_view decoderName(CanaryPrecision precision);
FileSet requiredModels(CanaryPrecision precision);
}  // namespace Canary

namespace CohereTranscribe {
inline constexpr std::string_view encoder = "cohere_encoder";
inline constexpr std::string_view decoderCacheExternal = "cohere_decoder_cache_external";
inline constexpr std::string_view decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline constexpr std::string_view decoderCacheExternalV3 = "cohere_decoder_cache_external_v3";
inline constexpr std::string_view encoderCompiledFile = "cohere_encoder.mlmodelc";
inline constexpr std::string_view decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline constexpr std::string_view decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
inline constexpr std::string_view decoderCacheExternalV3CompiledFile = "cohere_decoder_cache_external_v3.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
FileSet requiredModels();        // current generation (v3 decoder)
FileSet requiredModelsV2();
FileSet requiredModelsLegacy();  // first generation decoder
}  // namespace CohereTranscribe

namespace ParaformerZh {
inline constexpr std::string_view preprocessor = "ParaformerPreprocessor";
inline constexpr std::string_view encoder = "ParaformerEncoder";
inline constexpr std::string_view encoderInt8 = "ParaformerEncoder_int8";
inline constexpr std::string_view cifAlphas = "ParaformerCifAlphas";
inline constexpr std::string_view decoder = "ParaformerDecoder";
inline constexpr std::string_view decoderInt8 = "ParaformerDecoder_int8";
inline constexpr std::string_view preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "ParaformerEncoder.mlmodelc";
inline constexpr std::string_view encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline constexpr std::string_view cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline constexpr std::string_view decoderFile = "ParaformerDecoder.mlmodelc";
inline constexpr std::string_view decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
FileSet requiredModels();  // both precisions of encoder and decoder
}  // namespace ParaformerZh

namespace TDTJa {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoderv2";
inline constexpr std::string_view joint = "Jointerv2";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
inline constexpr std::string_view jointFile = "Jointerv2.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
FileSet requiredModels();
}  // namespace TDTJa

namespace ParakeetEOU {
inline constexpr std::string_view encoder = "streaming_encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint_decision";
inline constexpr std::string_view encoderFile = "streaming_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint_decision.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
FileSet requiredModels();
}  // namespace ParakeetEOU

namespace NemotronStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view encoderInt8File = "encoder/encoder_int8.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
inline constexpr std::string_view decoderJointFile = "decoder_joint.mlmodelc";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
FileSet requiredModels();  // with the int8 encoder in its sub-folder
}  // namespace NemotronStreaming

// Compiled bundles and packages compiled on first use; the repository's required set is fixed
// in getRequiredModelNames.
namespace NemotronMultilingualStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
inline constexpr std::string_view preprocessorPackage = "preprocessor.mlpackage";
inline constexpr std::string_view encoderPackage = "encoder.mlpackage";
inline constexpr std::string_view decoderPackage = "decoder.mlpackage";
inline constexpr std::string_view jointPackage = "joint.mlpackage";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
}  // namespace NemotronMultilingualStreaming

namespace ParakeetUnified {
inline constexpr std::string_view decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr std::string_view jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view metadata = "metadata.json";
inline constexpr std::string_view streamingEncoderInt8File = "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline constexpr std::string_view streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline constexpr std::string_view offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline constexpr std::string_view offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
// The suffix is inserted unchanged.
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix);
std::string offlineEncoderFile(UnifiedEncoderPrecision precision);
// Decoder, joint, vocabulary and metadata; a variant beginning with "offline" adds the offline
// encoder (fp16 when the variant ends with "fp16", else int8).
FileSet requiredModels(std::optional<std::string_view> variant);
}  // namespace ParakeetUnified

namespace SenseVoice {
inline constexpr std::string_view preprocessor = "SenseVoicePreprocessor";
inline constexpr std::string_view encoder = "SenseVoiceSmall";
inline constexpr std::string_view encoderInt8 = "SenseVoiceSmall_int8";
inline constexpr std::string_view encoderFp32 = "SenseVoiceSmall_fp32";
inline constexpr std::string_view preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "SenseVoiceSmall.mlmodelc";
inline constexpr std::string_view encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline constexpr std::string_view encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
FileSet requiredModels();
// The encoder for "int8" or "fp32"; the default encoder for anything else or nothing.
FileSet requiredModels(std::optional<std::string_view> precision);
}  // namespace SenseVoice

}  // namespace ModelNames
}  // namespace vocastrand::catalog

template <>
struct vocastrand::catalog::RawValues<vocastrand::catalog::CanaryPrecision> {
  using P = vocastrand::catalog::CanaryPrecision;
  static constexpr std::array<std::pair<P, std::string_view>, 3> entries{{
      {P::int4, "int4"},
      {P::fp16, "fp16"},
      {P::int8, "int8"},
  }};
};

template <>
struct vocastrand::catalog::RawValues<vocastrand::catalog::ParakeetEncoderPrecision> {
  using P = vocastrand::catalog::ParakeetEncoderPrecision;
  static constexpr std::array<std::pair<P, std::string_view>, 3> entries{{
      {P::int8, "int8"},
      {P::int8V2, "int8-v2"},
      {P::int4, "int4"},
  }};
};
