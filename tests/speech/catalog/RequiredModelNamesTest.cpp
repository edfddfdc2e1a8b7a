/*
 * Checks which files each repository needs, for a given variant or for none. The constants hold
 * file sets that several expectations share, rows() combines them into a table of repository,
 * variant and expected set, and the first test runs the lookup over that table. The second test
 * guards the table itself by requiring a row for every repository. The last one covers luxtts
 * without a variant, the case here where the answer depends on an environment variable, so it sets
 * that variable for each value it tries.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "speech/catalog/ModelNames.hpp"
#include "tests/support/TempDir.hpp"

namespace vocastrand::catalog {
namespace {

using ModelNames::getRequiredModelNames;

// The variant is an owned string, since the rows are built inside a function and outlive it. An
// empty optional means the caller gave no variant, which is a different input from an unknown one
// even where both lead to the same files.
struct Row {
  Repo repo;
  std::optional<std::string> variant;
  FileSet expected;
};

// Gives a failing row a readable label, such as: Orvantide/parakeet-tdt-0.6b-v3-coreml
// variant="INT4". The quotes keep a variant spelled none apart from an absent one and make stray
// spaces visible.
std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.repo.rawValue() << " variant=" << (row.variant ? "\"" + *row.variant + "\"" : "none");
}

// The seven model stages shared by rivaruAne, rivaruAneZh and rivaruAneJa. Their rows add the
// vocabulary and a voice file, and the Zh row also adds the g2pw model.
const FileSet kRivaruStages{"RivaruAlbert.mlmodelc",   "RivaruPostAlbert.mlmodelc", "RivaruAlignment.mlmodelc",
                            "RivaruProsody_v2.mlmodelc", "RivaruNoise_v2.mlmodelc",  "RivaruVocoder.mlmodelc",
                            "RivaruTail_v2.mlmodelc"};

// Takes the base by value, so names are added to a copy and the shared constants stay unchanged
// for the other rows.
FileSet with(FileSet base, std::initializer_list<const char*> extra) {
  for (const char* name : extra) base.insert(name);
  return base;
}

// Serves as the fallback as well as the int8 answer: parakeetV3 returns it for "fp16" and for
// "INT4", because variants are matched with their exact case. Only "int4" and "int8-v2" swap the
// encoder file. parakeetRedux expects this set even when asked for "int4".
const FileSet kParakeetV3Int8{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"};
// One set for all three parakeetEou repositories. Their 160ms, 320ms and 1280ms builds are told
// apart by the repository's sub path, not by file names.
const FileSet kParakeetEou{"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"};
// The encoder is the only entry in a subfolder, so the lookup has to return relative paths and not
// bare file names.
const FileSet kNemotronStreaming{"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc",
                                 "joint.mlmodelc",        "decoder_joint.mlmodelc",        "tokenizer.json",
                                 "metadata.json"};
// Contains no encoder. The "offline" variants add one to it, while no variant, "streaming-fp16"
// and the miscapitalized "Offline-fp16" give just this base.
const FileSet kUnifiedBase{"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc",
                           "vocab.json", "metadata.json"};
// The diarizer's answer for anything other than the exact word "offline", which selects a wholly
// different set of five files.
const FileSet kChunkedDiarizer{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"};
// Returned when no variant is given: the 2 and 2.1 models of three configurations, plus Efficient,
// which is listed in 2.1 only, seven in all.
const FileSet kSortformerAll{"v3/fp16/Sortformer_v2.mlmodelc",           "v3/fp16/Sortformer_v2.1.mlmodelc",
                             "v3/fp16/SortformerNvidiaLow_v2.mlmodelc",  "v3/fp16/SortformerNvidiaLow_v2.1.mlmodelc",
                             "v3/fp16/SortformerNvidiaHigh_v2.mlmodelc", "v3/fp16/SortformerNvidiaHigh_v2.1.mlmodelc",
                             "v3/fp16/SortformerEfficient_v2.1.mlmodelc"};

// Four variants times five step sizes make 20 paths. An lseend repository without a variant
// expects all 20, not just those bearing its own name, so lseendAmi and lseendCallHome get the
// same answer.
FileSet lseendAll() {
  FileSet all;
  for (const char* variant : {"ami", "ch", "dih2", "dih3"}) {
    for (const char* step : {"100ms", "200ms", "300ms", "400ms", "500ms"}) {
      // The step appears twice, as folder and as file suffix: "ami" with "100ms" gives
      // "100ms/ls_eend_ami_100ms.mlmodelc". Starting from a std::string is necessary, as two plain
      // C strings can't be joined with a plus sign.
      all.insert(std::string(step) + "/ls_eend_" + variant + "_" + step + ".mlmodelc");
    }
  }
  return all;
}

// Eight files, expected for no variant and for "t512". The smaller buckets return only their own
// two files without these, and "all" returns these plus the six bucket files.
const FileSet kStyleDefault{"text_encoder_fp16.mlmodelc",          "bert_fp16.mlmodelc",
                            "ref_encoder_fp16.mlmodelc",           "fused_diffusion_sampler_fp16.mlmodelc",
                            "duration_predictor_fp16.mlmodelc",    "fused_f0n_har_source.mlmodelc",
                            "decoder_pre_fp16.mlmodelc",           "decoder_upsample_fp16.mlmodelc"};
// Leaves out the vector estimator, the one part that depends on the variant. Rows add a single
// estimator file, or three fixed-length ones for "ane-int8".
const FileSet kSupertonicShared{"TextEncoder_v2.mlmodelc", "DurationPredictor_v2.mlmodelc", "Vocoder.mlmodelc",
                                "tts.json", "unicode_indexer.json"};
// The files that don't depend on placement. The text encoder and the FmDecoder come from a folder
// named after the variant and are added per row.
const FileSet kLuxShared{"vocoder/Vocoder282.mlmodelc", "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"};
// One encoder and eight synthesizer sizes. The sizes rise by 128 from 256 to 1024 and then jump to
// 2048, so the list can't be generated with a fixed step.
const FileSet kBrevant{"encoder.mlmodelc",           "synthesizer_f256.mlmodelc", "synthesizer_f384.mlmodelc",
                       "synthesizer_f512.mlmodelc",  "synthesizer_f640.mlmodelc", "synthesizer_f768.mlmodelc",
                       "synthesizer_f896.mlmodelc",  "synthesizer_f1024.mlmodelc", "synthesizer_f2048.mlmodelc"};
// ovalindInt8 and ovalindFp32 use identical file names; their precision shows only in the
// repository's sub path.
const FileSet kOvalind{"OvalindText.mlmodelc", "OvalindAcoustic.mlmodelc", "vocab.json"};
// The part of chatterboxNano that both output capacities share; capacity changes just the FlowMean
// and HiFT files.
const FileSet kNanoBase{"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc"};

// Builds the table afresh on each call. A repository has several rows where the variant matters,
// including misspelled or unknown ones that pin the fallback. Fallbacks differ: canary1bV2 goes to
// its Int4 files, cohereTranscribeCoreml to v3, and senseVoiceSmall to the model without a suffix.
std::vector<Row> rows() {
  const auto none = std::nullopt;
  // Some repositories treat the variant as a name and not as a choice from a list. sortformer and
  // nemotron3Diarization return it unchanged as the single file, even "anything at all", and the
  // lseend ones append ".mlmodelc" to it. localVqe needs a full key such as "v1.2-16ms"; the
  // partial "v1.2" matches nothing and yields all four files, as if no variant had been given.
  return {
      {Repo::zorimatForms, none, {"zorimat_forms_fp16_options32.mlmodelc"}},
      {Repo::zorimatForms, "anything", {"zorimat_forms_fp16_options32.mlmodelc"}},
      {Repo::vad, none, {"silero-vad-unified-256ms-v6.2.1.mlmodelc"}},
      {Repo::localVqe, "v1.3-16ms", {"localvqe-v1.3-4.8M-16ms.mlmodelc"}},
      {Repo::localVqe, "v1.3-256ms", {"localvqe-v1.3-4.8M-256ms.mlmodelc"}},
      {Repo::localVqe, "v1.2-16ms", {"localvqe-v1.2-1.3M-16ms.mlmodelc"}},
      {Repo::localVqe, "v1.2-256ms", {"localvqe-v1.2-1.3M-256ms.mlmodelc"}},
      {Repo::localVqe, "v1.2", {"localvqe-v1.3-4.8M-16ms.mlmodelc", "localvqe-v1.3-4.8M-256ms.mlmodelc",
                                "localvqe-v1.2-1.3M-16ms.mlmodelc", "localvqe-v1.2-1.3M-256ms.mlmodelc"}},
      {Repo::localVqe, none, {"localvqe-v1.3-4.8M-16ms.mlmodelc", "localvqe-v1.3-4.8M-256ms.mlmodelc",
                              "localvqe-v1.2-1.3M-16ms.mlmodelc", "localvqe-v1.2-1.3M-256ms.mlmodelc"}},
      {Repo::parakeetV3, none, kParakeetV3Int8},
      {Repo::parakeetV3, "int8", kParakeetV3Int8},
      {Repo::parakeetV3, "int8-v2", {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {Repo::parakeetV3, "int4", {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {Repo::parakeetV3, "INT4", kParakeetV3Int8},
      {Repo::parakeetV3, "fp16", kParakeetV3Int8},
      {Repo::parakeetRedux, "int4", kParakeetV3Int8},
      {Repo::parakeetUltra, none, kParakeetV3Int8},
      {Repo::tessary2, none, kParakeetV3Int8},
      {Repo::parakeetV2, "int4", {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
      {Repo::parakeetCtc110m, none, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
      {Repo::parakeetCtc06b, none, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
      {Repo::senseVoiceSmall, "int8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc"}},
      {Repo::senseVoiceSmall, "fp32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}},
      {Repo::senseVoiceSmall, "int4", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
      {Repo::senseVoiceSmall, none, {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
      {Repo::campPlus, none, {"CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"}},
      {Repo::fsmnVad, none, {"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"}},
      {Repo::paraformerLargeZh, none, {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc",
                                       "ParaformerEncoder_int8.mlmodelc", "ParaformerCifAlphas.mlmodelc",
                                       "ParaformerDecoder.mlmodelc", "ParaformerDecoder_int8.mlmodelc"}},
      {Repo::parakeetJa, none, {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
      {Repo::parakeetEou160, none, kParakeetEou},
      {Repo::parakeetEou320, none, kParakeetEou},
      {Repo::parakeetEou1280, "x", kParakeetEou},
      {Repo::nemotronStreaming2240, none, kNemotronStreaming},
      {Repo::nemotronStreaming1120, none, kNemotronStreaming},
      {Repo::nemotronStreaming560, none, kNemotronStreaming},
      {Repo::parakeetUnified, none, kUnifiedBase},
      {Repo::parakeetUnified, "streaming-fp16", kUnifiedBase},
      {Repo::parakeetUnified, "offline-fp16", with(kUnifiedBase, {"parakeet_unified_encoder.mlmodelc"})},
      {Repo::parakeetUnified, "offline", with(kUnifiedBase, {"parakeet_unified_encoder_int8.mlmodelc"})},
      {Repo::parakeetUnified, "offline-int8", with(kUnifiedBase, {"parakeet_unified_encoder_int8.mlmodelc"})},
      {Repo::parakeetUnified, "Offline-fp16", kUnifiedBase},
      {Repo::nemotronMultilingual, none, {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc",
                                          "joint.mlmodelc", "decoder_joint.mlmodelc",
                                          "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"}},
      {Repo::diarizer, "offline", {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc",
                                   "PldaRho.mlmodelc", "plda-parameters.json"}},
      {Repo::diarizer, "Offline", kChunkedDiarizer},
      {Repo::diarizer, none, kChunkedDiarizer},
      {Repo::rivaru, none, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
      {Repo::rivaruAne, none, with(kRivaruStages, {"vocab.json", "af_heart.bin"})},
      {Repo::rivaruAneZh, none, with(kRivaruStages, {"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"})},
      {Repo::rivaruAneJa, none, with(kRivaruStages, {"vocab.json", "voices/jf_alpha.bin"})},
      {Repo::sortformer, "v3/fp16/Sortformer_v2.mlmodelc", {"v3/fp16/Sortformer_v2.mlmodelc"}},
      {Repo::sortformer, "anything at all", {"anything at all"}},
      {Repo::sortformer, none, kSortformerAll},
      {Repo::nemotron3Diarization, "custom.bin", {"custom.bin"}},
      {Repo::nemotron3Diarization, none, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
      {Repo::lseendAmi, "100ms/ls_eend_ami_100ms", {"100ms/ls_eend_ami_100ms.mlmodelc"}},
      {Repo::lseendAmi, none, lseendAll()},
      {Repo::lseendCallHome, none, lseendAll()},
      {Repo::lseendDihard2, none, lseendAll()},
      {Repo::lseendDihard3, "300ms/ls_eend_dih3_300ms", {"300ms/ls_eend_dih3_300ms.mlmodelc"}},
      {Repo::pocketTts, "int8", {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc",
                                 "mimi_decoder.mlmodelc", "constants_bin"}},
      {Repo::multilingualG2p, none, {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}},
      {Repo::parakeetTdtCtc110m, none, {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
      {Repo::cohereTranscribeCoreml, "v2", {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}},
      {Repo::cohereTranscribeCoreml, "v1", {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external.mlmodelc", "vocab.json"}},
      {Repo::cohereTranscribeCoreml, "v3", {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v3.mlmodelc", "vocab.json"}},
      {Repo::cohereTranscribeCoreml, "V2", {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v3.mlmodelc", "vocab.json"}},
      {Repo::cohereTranscribeCoreml, none, {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v3.mlmodelc", "vocab.json"}},
      {Repo::canary1bV2, none, {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc", "vocab.json"}},
      {Repo::canary1bV2, "int4", {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc", "vocab.json"}},
      {Repo::canary1bV2, "fp16", {"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "vocab.json"}},
      {Repo::canary1bV2, "int8", {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc", "vocab.json"}},
      {Repo::canary1bV2, "FP16", {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc", "vocab.json"}},
      {Repo::styletts2, none, kStyleDefault},
      {Repo::styletts2, "t512", kStyleDefault},
      {Repo::styletts2, "t64", {"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"}},
      {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
      {Repo::styletts2, "t256", {"bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"}},
      {Repo::styletts2, "all", with(kStyleDefault, {"bert_fp16_t64.mlmodelc", "bert_fp16_t128.mlmodelc",
                                                    "bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc",
                                                    "fused_diffusion_sampler_fp16_t128.mlmodelc",
                                                    "fused_diffusion_sampler_fp16_t256.mlmodelc"})},
      {Repo::supertonic3, none, with(kSupertonicShared, {"VectorEstimator_v2.mlmodelc"})},
      {Repo::supertonic3, "fp16", with(kSupertonicShared, {"VectorEstimator_v2.mlmodelc"})},
      {Repo::supertonic3, "dyn-fp16", with(kSupertonicShared, {"VectorEstimatorVariants/VectorEstimator_v2_fp16.mlmodelc"})},
      {Repo::supertonic3, "ane-int8", with(kSupertonicShared, {"VectorEstimatorVariants/VectorEstimator_v2_L128_int8.mlmodelc",
                                                               "VectorEstimatorVariants/VectorEstimator_v2_L256_int8.mlmodelc",
                                                               "VectorEstimatorVariants/VectorEstimator_v2_L512_int8.mlmodelc"})},
      {Repo::neuTts, none, {"LM-Prefill-T768-M2048-fp16.mlmodelc", "LM-Decode-M2048-fp16-stateful.mlmodelc",
                            "NeuCodec-Decoder-fp16.mlmodelc"}},
      {Repo::luxtts, "ane", with(kLuxShared, {"ane/TextEncoder.mlmodelc", "ane/FmDecoder.mlmodelc"})},
      {Repo::luxtts, "gpu", with(kLuxShared, {"gpu/TextEncoder.mlmodelc", "gpu/FmDecoder.mlmodelc"})},
      {Repo::luxtts, "cpu", with(kLuxShared, {"cpu/TextEncoder.mlmodelc", "cpu/FmDecoder.mlmodelc"})},
      {Repo::brevantMicro, none, kBrevant},
      {Repo::brevantNano, none, kBrevant},
      {Repo::ovalindInt8, none, kOvalind},
      {Repo::ovalindFp32, none, kOvalind},
      {Repo::chatterbox, none, {"T3-Prefill-T256-M1024-fp16.mlmodelc", "T3-Decode-M1024-fp16-stateful.mlmodelc",
                                "Flow-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"}},
      {Repo::chatterboxNano, "extended", with(kNanoBase, {"FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"})},
      {Repo::chatterboxNano, "standard", with(kNanoBase, {"FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"})},
      {Repo::chatterboxNano, none, with(kNanoBase, {"FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"})},
  };
}

TEST(RequiredModelNamesTest, EveryRepositoryAndVariantRuleGivesItsFiles) {
  // Null stands for an unset variable, so a setting on the developer's machine can't influence the
  // table. The current luxtts rows all name a variant; this matters as soon as one is added
  // without.
  testsupport::ScopedEnv lux("VOCASTRAND_LUXTTS_VARIANT", nullptr);
  for (const Row& row : rows()) {
    // The view points into the row's own string, which stays alive because the vector returned by
    // rows() lives until the loop ends.
    const std::optional<std::string_view> variant = row.variant ? std::optional<std::string_view>(*row.variant) : std::nullopt;
    EXPECT_EQ(getRequiredModelNames(row.repo, variant), row.expected) << row;
  }
}

TEST(RequiredModelNamesTest, EveryRepositoryHasARowAndANonEmptySet) {
  // Repositories with several rows collapse to one entry in the set, so its size counts distinct
  // repositories. Adding a catalogue case without a row makes the comparison with caseCount fail.
  std::set<Repo::Value> covered;
  for (const Row& row : rows()) covered.insert(row.repo);
  EXPECT_EQ(covered.size(), Repo::caseCount);
  // Runs without fixing the luxtts variable. That does no harm here, since both possible
  // placements give a non-empty set.
  for (Repo repo : Repo::allCases()) EXPECT_FALSE(getRequiredModelNames(repo).empty()) << repo.rawValue();
}

// Surrounding whitespace and letter case in the variable are ignored, so " ANE\n" selects ane.
// Other values fall back to gpu, and that includes "cpu", although "cpu" is honoured when a caller
// passes it as the variant.
TEST(RequiredModelNamesTest, LuxTtsWithoutAVariantFollowsTheEnvironment) {
  const FileSet ane = with(kLuxShared, {"ane/TextEncoder.mlmodelc", "ane/FmDecoder.mlmodelc"});
  const FileSet gpu = with(kLuxShared, {"gpu/TextEncoder.mlmodelc", "gpu/FmDecoder.mlmodelc"});
  // The pairs hold pointers to the two sets above, which avoids a copy per case but means both
  // must be declared before this array and outlive it.
  const std::pair<const char*, const FileSet*> cases[] = {
      {nullptr, &gpu}, {" ANE\n", &ane}, {"ane", &ane}, {"\tGpu ", &gpu}, {"cpu", &gpu}, {"", &gpu},
  };
  for (const auto& [value, expected] : cases) {
    // Created inside the loop body so that each value is in place before the lookups of its own
    // iteration.
    testsupport::ScopedEnv lux("VOCASTRAND_LUXTTS_VARIANT", value);
    EXPECT_EQ(getRequiredModelNames(Repo::luxtts), *expected) << (value ? value : "(unset)");
    // A variant given by the caller wins over the environment.
    EXPECT_EQ(getRequiredModelNames(Repo::luxtts, "gpu"), gpu);
  }
}

}  // namespace
}  // namespace vocastrand::catalog
