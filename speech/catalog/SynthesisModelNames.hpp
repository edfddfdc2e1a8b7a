#pragma once
// File names of the speech engines and grapheme-to-phoneme models, and the variant rules that pick
// among alternative files (placement, precision, token-length buckets, vector-estimator variants,
// output capacity). Pure and callable from any thread; stored sets are built once on first use.
// Only the LuxTTS default placement reads the process environment (VOCASTRAND_LUXTTS_VARIANT),
// on every use.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech/catalog/RawValues.hpp"
#include "speech/catalog/RecognitionModelNames.hpp"

namespace vocastrand::catalog {

// The precision of PocketTTS's flow language-model step, and where its models run (the
// placement's raw values are "gpu", "ane", "ane-state"). The synthesizer names them
// tts::PocketTtsPrecision and tts::PocketTtsModelPlacement (speech/tts/PocketTtsPrecision.hpp).
enum class PocketTtsPrecision { fp16, int8 };
enum class PocketTtsModelPlacement { gpu, ane, aneState };

// The longest output Chatterbox Nano is set up for; raw values "standard", "extended". The
// synthesizer names it tts::ChatterboxNanoOutputCapacity
// (speech/tts/ChatterboxNanoOutputCapacity.hpp).
enum class ChatterboxNanoOutputCapacity { standard, extended };

}  // namespace vocastrand::catalog

namespace vocastrand::catalog::ModelNames {

namespace RivaruAne {
inline constexpr std::string_view albert = "RivaruAlbert.mlmodelc";
inline constexpr std::string_view postAlbert = "RivaruPostAlbert.mlmodelc";
inline constexpr std::string_view alignment = "RivaruAlignment.mlmodelc";
inline constexpr std::string_view prosody = "RivaruProsody_v2.mlmodelc";
inline constexpr std::string_view noise = "RivaruNoise_v2.mlmodelc";
inline constexpr std::string_view vocoder = "RivaruVocoder.mlmodelc";
inline constexpr std::string_view tail = "RivaruTail_v2.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view defaultVoiceFile = "af_heart.bin";
inline constexpr std::string_view defaultVoiceFileZh = "voices/zf_001.bin";
inline constexpr std::string_view defaultVoiceFileJa = "voices/jf_alpha.bin";
inline constexpr std::string_view g2pwModelZh = "g2pw/g2pw.mlmodelc";
FileSet requiredCoreMLModels();  // the seven stage bundles
FileSet requiredModels();        // stages + vocabulary + default English voice
FileSet requiredModelsZh();      // stages + vocabulary + Mandarin voice + g2pW model
FileSet requiredModelsJa();      // stages + vocabulary + Japanese voice
}  // namespace RivaruAne

namespace G2P {
inline constexpr std::string_view encoder = "G2PEncoder";
inline constexpr std::string_view decoder = "G2PDecoder";
inline constexpr std::string_view vocabulary = "g2p_vocab";
inline constexpr std::string_view encoderFile = "G2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "G2PDecoder.mlmodelc";
inline constexpr std::string_view vocabularyFile = "g2p_vocab.json";
FileSet requiredModels();
}  // namespace G2P

namespace MultilingualG2P {
inline constexpr std::string_view encoder = "MultilingualG2PEncoder";
inline constexpr std::string_view decoder = "MultilingualG2PDecoder";
inline constexpr std::string_view encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "MultilingualG2PDecoder.mlmodelc";
FileSet requiredModels();
}  // namespace MultilingualG2P

namespace PocketTTS {
inline constexpr std::string_view condStep = "cond_step";
inline constexpr std::string_view condPrefill = "cond_prefill";
inline constexpr std::string_view condPrefillAne = "cond_prefill_ane";
inline constexpr std::string_view flowlmStep = "flowlm_step";
inline constexpr std::string_view flowlmStepV2 = "flowlm_stepv2";
inline constexpr std::string_view flowlmStepAne = "flowlm_step_ane";
inline constexpr std::string_view flowDecoder = "flow_decoder";
inline constexpr std::string_view flowDecoderFused = "flow_decoder_fused";
inline constexpr std::string_view pocketState = "pocket_state";
inline constexpr std::string_view mimiDecoder = "mimi_decoder";
inline constexpr std::string_view mimiEncoder = "mimi_encoderv2";
inline constexpr std::string_view mimiEncoderV3 = "mimi_encoderv3";
inline constexpr std::string_view condStepFile = "cond_step.mlmodelc";
inline constexpr std::string_view condPrefillFile = "cond_prefill.mlmodelc";
inline constexpr std::string_view condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline constexpr std::string_view flowlmStepFileName = "flowlm_step.mlmodelc";
inline constexpr std::string_view flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr std::string_view flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr std::string_view flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr std::string_view flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline constexpr std::string_view pocketStateFile = "pocket_state.mlmodelc";
inline constexpr std::string_view mimiDecoderFile = "mimi_decoder.mlmodelc";
inline constexpr std::string_view mimiEncoderFile = "mimi_encoderv2.mlmodelc";
inline constexpr std::string_view mimiEncoderV3File = "mimi_encoderv3.mlmodelc";
inline constexpr std::string_view constantsBinDir = "constants_bin";  // a folder
inline constexpr std::string_view speakerProjWeightFile = "speaker_proj_weight.bin";
inline constexpr std::string_view encoderRecoverPinvFile = "encoder_recover_pinv.bin";

// The functions inside the stateful model.
namespace StateFunction {
inline constexpr std::string_view writeState = "write_state";
inline constexpr std::string_view prefill = "prefill";
inline constexpr std::string_view generate = "generate";
}  // namespace StateFunction

// "flowlm_step.mlmodelc" for fp16, "flowlm_stepv2.mlmodelc" for int8. (The plain constant of
// that name is flowlmStepFileName, as C++ cannot overload a constant with a function.)
std::string_view flowlmStepFile(PocketTtsPrecision precision);
FileSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement);
FileSet requiredModels(PocketTtsPrecision precision);  // the gpu placement
FileSet requiredModels();                              // gpu, fp16
}  // namespace PocketTTS

namespace StyleTTS2 {
inline constexpr std::string_view textEncoder = "text_encoder_fp16";
inline constexpr std::string_view bert = "bert_fp16";
inline constexpr std::string_view refEncoder = "ref_encoder_fp16";
inline constexpr std::string_view fusedDiffusionSampler = "fused_diffusion_sampler_fp16";
inline constexpr std::string_view durationPredictor = "duration_predictor_fp16";
inline constexpr std::string_view fusedF0nHarSource = "fused_f0n_har_source";
inline constexpr std::string_view decoderPre = "decoder_pre_fp16";
inline constexpr std::string_view decoderUpsample = "decoder_upsample_fp16";
inline constexpr std::string_view textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr std::string_view bertFile = "bert_fp16.mlmodelc";
inline constexpr std::string_view bertT64File = "bert_fp16_t64.mlmodelc";
inline constexpr std::string_view bertT128File = "bert_fp16_t128.mlmodelc";
inline constexpr std::string_view bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr std::string_view refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline constexpr std::string_view fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr std::string_view decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr std::string_view decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
FileSet requiredModels();  // the eight unbucketed models
FileSet allModels();       // with the six bucket models
// The two bucket models of a length of 64, 128 or 256; empty for any other length.
FileSet bucketModels(int length);
}  // namespace StyleTTS2

namespace Supertonic3 {
inline constexpr std::string_view textEncoder = "TextEncoder_v2";
inline constexpr std::string_view durationPredictor = "DurationPredictor_v2";
inline constexpr std::string_view vectorEstimator = "VectorEstimator_v2";
inline constexpr std::string_view vocoder = "Vocoder";
inline constexpr std::string_view textEncoderFile = "TextEncoder_v2.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "DurationPredictor_v2.mlmodelc";
inline constexpr std::string_view vectorEstimatorFileName = "VectorEstimator_v2.mlmodelc";
inline constexpr std::string_view vocoderFile = "Vocoder.mlmodelc";
inline constexpr std::string_view configFile = "tts.json";
inline constexpr std::string_view unicodeIndexerFile = "unicode_indexer.json";
inline constexpr std::string_view variantsSubdir = "VectorEstimatorVariants";
inline constexpr std::array<int, 3> aneBuckets{128, 256, 512};
FileSet requiredModels();    // the four models
FileSet sharedModelFiles();  // every model but the vector estimator
FileSet companionFiles();    // "tts.json", "unicode_indexer.json"
FileSet requiredFiles();     // requiredModels with companionFiles
// "VectorEstimator_v2" + "_L" + bucket (if any) + "_" + suffix (if any).
std::string vectorEstimatorName(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket);
// The name + ".mlmodelc", under "VectorEstimatorVariants/" when a suffix or bucket is given.
std::string vectorEstimatorFile(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket);
// Shared models and companions plus the vector estimator(s): "dyn-<suffix>" one dynamic variant,
// "ane-<suffix>" the three bucketed ones, anything else the plain estimator.
FileSet requiredFiles(std::optional<std::string_view> veVariant);
}  // namespace Supertonic3

namespace Brevant {
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::array<int, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
std::string synthesizerFile(int frames);  // "synthesizer_f" + frames + ".mlmodelc"
FileSet requiredModels();                 // the encoder and the eight synthesizers
}  // namespace Brevant

namespace Ovalind {
inline constexpr std::string_view textFile = "OvalindText.mlmodelc";
inline constexpr std::string_view acousticFile = "OvalindAcoustic.mlmodelc";
inline constexpr std::string_view vocabFile = "vocab.json";
FileSet requiredModels();
}  // namespace Ovalind

namespace LuxTts {
inline constexpr std::string_view gpuVariant = "gpu";
inline constexpr std::string_view aneVariant = "ane";
inline constexpr std::string_view tokensFile = "tokens.txt";
inline constexpr std::string_view configFile = "config.json";
inline constexpr std::string_view vocoder282File = "vocoder/Vocoder282.mlmodelc";
inline constexpr std::string_view vocoder555File = "vocoder/Vocoder555.mlmodelc";
// VOCASTRAND_LUXTTS_VARIANT, trimmed and lower-cased, when it is "gpu" or "ane"; else none.
std::optional<std::string> variantOverride();
// variantOverride, or "gpu".
std::string defaultVariant();
std::string textEncoderFile(std::string_view variant);  // variant + "/TextEncoder.mlmodelc"
std::string fmDecoderFile(std::string_view variant);    // variant + "/FmDecoder.mlmodelc"
// The placement's text encoder and flow decoder (the variant used as given, else
// defaultVariant), both vocoders, tokens and config.
FileSet requiredFiles(std::optional<std::string_view> variant);
}  // namespace LuxTts

namespace NeuTts {
inline constexpr std::string_view prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline constexpr std::string_view codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline constexpr std::string_view tokenizerFile = "tokenizer.json";
FileSet requiredModels();  // the three models, not the tokenizer
}  // namespace NeuTts

namespace Chatterbox {
inline constexpr std::string_view prefillFile = "T3-Prefill-T256-M1024-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3-Decode-M1024-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "Flow-N500-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view tokenizerFile = "tokenizer/grapheme_mtl_merged_expanded_v1.json";
FileSet requiredModels();
std::vector<std::string> auxFiles();  // tables, default voice, tokenizer (in that order)
}  // namespace Chatterbox

namespace ChatterboxNano {
inline constexpr std::string_view prefillFile = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "FlowMean-N500-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr std::string_view flowFileExtended = "FlowMean-N1000-fp16.mlmodelc";
inline constexpr std::string_view vocoderFileExtended = "HiFT-T2000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view vocabFile = "tokenizer/vocab.json";
inline constexpr std::string_view mergesFile = "tokenizer/merges.txt";
inline constexpr std::string_view addedTokensFile = "tokenizer/added_tokens.json";
FileSet requiredModels();  // the standard set
FileSet requiredModels(ChatterboxNanoOutputCapacity capacity);
std::vector<std::string> auxFiles();  // tables, default voice, vocab, merges, added tokens
}  // namespace ChatterboxNano

}  // namespace vocastrand::catalog::ModelNames

template <>
struct vocastrand::catalog::RawValues<vocastrand::catalog::PocketTtsModelPlacement> {
  using C = vocastrand::catalog::PocketTtsModelPlacement;
  static constexpr std::array<std::pair<C, std::string_view>, 3> entries{{
      {C::gpu, "gpu"},
      {C::ane, "ane"},
      {C::aneState, "ane-state"},
  }};
};

template <>
struct vocastrand::catalog::RawValues<vocastrand::catalog::ChatterboxNanoOutputCapacity> {
  using C = vocastrand::catalog::ChatterboxNanoOutputCapacity;
  static constexpr std::array<std::pair<C, std::string_view>, 2> entries{{
      {C::standard, "standard"},
      {C::extended, "extended"},
  }};
};
