/*
 * Maps a repository and an optional variant text to the file names its local folder must hold. One
 * switch sends each repository to a family function that builds the set; a few cases first turn
 * the variant into a precision, a size or a single file name, and the multilingual Nemotron set is
 * listed in place. Every path returns its own set by value and no state is kept here, so the
 * answer depends on the arguments alone.
 */
#include "speech/catalog/ModelNames.hpp"

namespace vocastrand::catalog::ModelNames {
namespace {

// A set of just the variant text, for repositories whose variant names the one file to fetch.
FileSet onlyVariant(std::string_view variant) { return makeFileSet({variant}); }

}  // namespace

// The switch works on Repo through its implicit conversion to Repo::Value. It has no default
// label, so a compiler that checks enum switches can point out a newly added case that lacks a
// branch.
FileSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant) {
  switch (repo) {
    case Repo::zorimatForms:
      return ZorimatForms::requiredModels();
    case Repo::vad:
      return VAD::requiredModels();
    case Repo::localVqe:
      return LocalVQE::requiredModels(variant);
    case Repo::parakeetV3: {
      // Raw values must match exactly: "int8-v2" gives int8V2, while "INT8" gives none and ends at
      // int8 below, just like a missing variant.
      const auto precision = variant ? fromRawValue<ParakeetEncoderPrecision>(*variant) : std::nullopt;
      return ASR::requiredModelsV3(precision.value_or(ParakeetEncoderPrecision::int8));
    }
    case Repo::parakeetRedux:
    case Repo::parakeetUltra:
    case Repo::tessary2:
      // These repositories ignore the variant and get the set parakeetV3 has by default: the int8
      // encoder with the v3 joint.
      return ASR::requiredModelsV3(ParakeetEncoderPrecision::int8);
    case Repo::parakeetV2:
      return ASR::requiredModels();
    case Repo::parakeetCtc110m:
    case Repo::parakeetCtc06b:
      return CTC::requiredModels();
    case Repo::senseVoiceSmall:
      return SenseVoice::requiredModels(variant);
    case Repo::campPlus:
      return CampPlus::requiredModels();
    case Repo::fsmnVad:
      return FsmnVad::requiredModels();
    case Repo::paraformerLargeZh:
      return ParaformerZh::requiredModels();
    case Repo::parakeetJa:
      return TDTJa::requiredModels();
    case Repo::parakeetEou160:
    case Repo::parakeetEou320:
    case Repo::parakeetEou1280:
      return ParakeetEOU::requiredModels();
    case Repo::nemotronStreaming2240:
    case Repo::nemotronStreaming1120:
    case Repo::nemotronStreaming560:
      return NemotronStreaming::requiredModels();
    case Repo::parakeetUnified:
      return ParakeetUnified::requiredModels(variant);
    case Repo::nemotronMultilingual: {
      namespace N = NemotronMultilingualStreaming;
      // The last three bundles are spelled out because their family namespace has no constants for
      // them.
      return makeFileSet({N::preprocessorFile, N::encoderFile, N::decoderFile, N::jointFile, "decoder_joint.mlmodelc",
                          "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"});
    }
    case Repo::diarizer:
      // An empty optional never equals a text, so a missing variant takes the Diarizer branch, as
      // does anything other than exactly "offline".
      return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
    case Repo::rivaru:
      return G2P::requiredModels();
    case Repo::rivaruAne:
      return RivaruAne::requiredModels();
    case Repo::rivaruAneZh:
      return RivaruAne::requiredModelsZh();
    case Repo::rivaruAneJa:
      return RivaruAne::requiredModelsJa();
    case Repo::sortformer:
      // The variant is itself the file name, so it must carry its extension; nothing is appended,
      // unlike the lseend cases below.
      return variant ? onlyVariant(*variant) : Sortformer::requiredModels();
    case Repo::nemotron3Diarization:
      return variant ? onlyVariant(*variant) : Nemotron3::requiredAssets();
    case Repo::lseendAmi:
    case Repo::lseendCallHome:
    case Repo::lseendDihard2:
    case Repo::lseendDihard3:
      // Here the variant is a bare bundle name: "x" requires "x.mlmodelc". The joined string is a
      // temporary, which is fine because the set stores its own copy before the expression ends.
      return variant ? onlyVariant(std::string(*variant) + ".mlmodelc") : LSEEND::requiredModels();
    case Repo::pocketTts:
      return PocketTTS::requiredModels();
    case Repo::multilingualG2p:
      return MultilingualG2P::requiredModels();
    case Repo::parakeetTdtCtc110m:
      return ASR::requiredModelsFused();
    case Repo::cohereTranscribeCoreml:
      if (variant == "v2") return CohereTranscribe::requiredModelsV2();
      if (variant == "v1") return CohereTranscribe::requiredModelsLegacy();
      return CohereTranscribe::requiredModels();
    case Repo::canary1bV2: {
      const auto precision = variant ? fromRawValue<CanaryPrecision>(*variant) : std::nullopt;
      // Canary falls back to int4, not to int8 as Parakeet v3 does.
      return Canary::requiredModels(precision.value_or(CanaryPrecision::int4));
    }
    case Repo::styletts2:
      // The t-variants pass their number on, so "t128" asks for bucket 128. A size not listed
      // here, such as "t512", reaches the plain required set.
      if (variant == "all") return StyleTTS2::allModels();
      if (variant == "t64") return StyleTTS2::bucketModels(64);
      if (variant == "t128") return StyleTTS2::bucketModels(128);
      if (variant == "t256") return StyleTTS2::bucketModels(256);
      return StyleTTS2::requiredModels();
    case Repo::supertonic3:
      return Supertonic3::requiredFiles(variant);
    case Repo::neuTts:
      return NeuTts::requiredModels();
    case Repo::luxtts:
      return LuxTts::requiredFiles(variant);
    case Repo::brevantMicro:
    case Repo::brevantNano:
      return Brevant::requiredModels();
    case Repo::ovalindInt8:
    case Repo::ovalindFp32:
      return Ovalind::requiredModels();
    case Repo::chatterbox:
      return Chatterbox::requiredModels();
    case Repo::chatterboxNano:
      return ChatterboxNano::requiredModels(variant == "extended" ? ChatterboxNanoOutputCapacity::extended
                                                                  : ChatterboxNanoOutputCapacity::standard);
  }
  // Reached only for a value outside the declared cases, since each branch above returns.
  return {};
}

}  // namespace vocastrand::catalog::ModelNames
