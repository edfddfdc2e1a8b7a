/*
 * Builds the sets of file names that the speech engines load, from the constants in the header,
 * choosing among alternatives by placement, precision, bucket, variant or capacity. Sets that
 * depend on no argument or setting are mostly kept in function-local statics, which C++
 * initialises once even when threads race. They are returned by value, so a caller may add to its
 * copy without altering the stored set, and larger sets here are built in just that way from
 * smaller ones. The functions only compose names; they do not check that a file exists.
 */
#include "speech/catalog/SynthesisModelNames.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vocastrand::catalog::ModelNames {

// ---- Rivaru ----------------------------------------------------------------------------------

FileSet RivaruAne::requiredCoreMLModels() {
  static const FileSet names = makeFileSet({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
  return names;
}

namespace {
// Starts from a copy of the seven stage names, so the additions never reach the static set behind
// requiredCoreMLModels. English and Japanese end with nine names, Mandarin with ten because of its
// extra g2pW model.
FileSet rivaruStagesWith(std::initializer_list<std::string_view> extra) {
  FileSet names = RivaruAne::requiredCoreMLModels();
  for (std::string_view name : extra) names.emplace(name);
  return names;
}
}  // namespace

FileSet RivaruAne::requiredModels() { return rivaruStagesWith({vocab, defaultVoiceFile}); }
FileSet RivaruAne::requiredModelsZh() { return rivaruStagesWith({vocab, defaultVoiceFileZh, g2pwModelZh}); }
FileSet RivaruAne::requiredModelsJa() { return rivaruStagesWith({vocab, defaultVoiceFileJa}); }

FileSet G2P::requiredModels() {
  static const FileSet names = makeFileSet({encoderFile, decoderFile, vocabularyFile});
  return names;
}

FileSet MultilingualG2P::requiredModels() {
  static const FileSet names = makeFileSet({encoderFile, decoderFile});
  return names;
}

// ---- PocketTTS -------------------------------------------------------------------------------

std::string_view PocketTTS::flowlmStepFile(PocketTtsPrecision precision) {
  // Any precision other than int8 gets the plain step file.
  return precision == PocketTtsPrecision::int8 ? flowlmStepV2File : flowlmStepFileName;
}

// Precision matters only for the gpu placement: int8 with ane gives the same five names as fp16
// with ane. The switch has no default, which lets compilers warn when a new placement is not
// handled.
FileSet PocketTTS::requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
  switch (placement) {
    case PocketTtsModelPlacement::ane:
      return makeFileSet({condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    case PocketTtsModelPlacement::aneState:
      // One stateful bundle takes the place of the separate prefill, step and flow decoder
      // bundles, so this set has three names where the others have five.
      return makeFileSet({pocketStateFile, mimiDecoderFile, constantsBinDir});
    case PocketTtsModelPlacement::gpu:
      break;
  }
  // Reached through the gpu case, and also by a value outside the enumerators, so every path
  // returns a set.
  return makeFileSet({condPrefillFile, flowlmStepFile(precision), flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
}

FileSet PocketTTS::requiredModels(PocketTtsPrecision precision) {
  return requiredModels(precision, PocketTtsModelPlacement::gpu);
}

FileSet PocketTTS::requiredModels() {
  static const FileSet names = requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
  return names;
}

// ---- StyleTTS2 -------------------------------------------------------------------------------

FileSet StyleTTS2::requiredModels() {
  static const FileSet names = makeFileSet({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile,
                                            durationPredictorFile, fusedF0nHarSourceFile, decoderPreFile,
                                            decoderUpsampleFile});
  return names;
}

FileSet StyleTTS2::allModels() {
  // The lambda lets a const static be filled in steps, and runs once. Eight base names and six
  // bucket names make fourteen.
  static const FileSet names = [] {
    FileSet all = requiredModels();
    for (std::string_view name : {bertT64File, bertT128File, bertT256File, fusedDiffusionSamplerT64File,
                                  fusedDiffusionSamplerT128File, fusedDiffusionSamplerT256File}) {
      all.emplace(name);
    }
    return all;
  }();
  return names;
}

// Lengths must match exactly: 100 is not rounded up to 128 but gives an empty set. Choosing the
// bucket, and noticing an empty result, is left to the caller.
FileSet StyleTTS2::bucketModels(int length) {
  switch (length) {
    case 64: return makeFileSet({bertT64File, fusedDiffusionSamplerT64File});
    case 128: return makeFileSet({bertT128File, fusedDiffusionSamplerT128File});
    case 256: return makeFileSet({bertT256File, fusedDiffusionSamplerT256File});
    default: return {};
  }
}

// ---- Supertonic-3 ----------------------------------------------------------------------------

FileSet Supertonic3::requiredModels() {
  static const FileSet names = makeFileSet({textEncoderFile, durationPredictorFile, vectorEstimatorFileName, vocoderFile});
  return names;
}

// Kept as a list of its own beside requiredModels so that requiredFiles(veVariant) can add a
// different vector estimator. A change to one of these three models has to be made in both lists.
FileSet Supertonic3::sharedModelFiles() {
  static const FileSet names = makeFileSet({textEncoderFile, durationPredictorFile, vocoderFile});
  return names;
}

FileSet Supertonic3::companionFiles() {
  static const FileSet names = makeFileSet({configFile, unicodeIndexerFile});
  return names;
}

FileSet Supertonic3::requiredFiles() {
  static const FileSet names = [] {
    FileSet all = requiredModels();
    // merge takes elements out of its source. That is harmless here because companionFiles returns
    // a temporary copy, not the stored set. The result has four models and two companions.
    all.merge(companionFiles());
    return all;
  }();
  return names;
}

// The bucket goes before the suffix: suffix "int8" with bucket 256 gives
// "VectorEstimator_v2_L256_int8", and bucket 128 alone gives "VectorEstimator_v2_L128".
std::string Supertonic3::vectorEstimatorName(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket) {
  std::string name(vectorEstimator);
  if (bucket) name += "_L" + std::to_string(*bucket);
  if (precisionSuffix) name += "_" + std::string(*precisionSuffix);
  return name;
}

std::string Supertonic3::vectorEstimatorFile(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket) {
  const std::string file = vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
  // With neither part given, the name equals vectorEstimatorFileName and stays outside the
  // variants folder.
  if (!precisionSuffix && !bucket) return file;
  return std::string(variantsSubdir) + "/" + file;
}

// Begins with five names, three shared models and two companions, then adds the estimator files.
// The prefixes are case-sensitive, and a missing or unrecognised variant gives the same six names
// as requiredFiles().
FileSet Supertonic3::requiredFiles(std::optional<std::string_view> veVariant) {
  FileSet names = sharedModelFiles();
  names.merge(companionFiles());
  if (veVariant && veVariant->starts_with("dyn-")) {
    // substr(4) drops the prefix "dyn-", so "dyn-int8" adds
    // "VectorEstimatorVariants/VectorEstimator_v2_int8.mlmodelc", six names in all.
    names.insert(vectorEstimatorFile(veVariant->substr(4), std::nullopt));
  } else if (veVariant && veVariant->starts_with("ane-")) {
    // "ane-int8" adds one file for each of 128, 256 and 512, such as
    // "VectorEstimatorVariants/VectorEstimator_v2_L128_int8.mlmodelc", which makes eight names.
    for (int bucket : aneBuckets) names.insert(vectorEstimatorFile(veVariant->substr(4), bucket));
  } else {
    names.emplace(vectorEstimatorFileName);
  }
  return names;
}

// ---- Brevant, Ovalind ------------------------------------------------------------------------

std::string Brevant::synthesizerFile(int frames) { return "synthesizer_f" + std::to_string(frames) + ".mlmodelc"; }

FileSet Brevant::requiredModels() {
  static const FileSet names = [] {
    FileSet all = makeFileSet({encoderFile});
    // The names follow frameBuckets, so a bucket added to that array becomes a required file as
    // well. The eight present ones and the encoder make nine.
    for (int frames : frameBuckets) all.insert(synthesizerFile(frames));
    return all;
  }();
  return names;
}

FileSet Ovalind::requiredModels() {
  static const FileSet names = makeFileSet({textFile, acousticFile, vocabFile});
  return names;
}

// ---- LuxTTS ----------------------------------------------------------------------------------

std::optional<std::string> LuxTts::variantOverride() {
  const char* value = std::getenv("VOCASTRAND_LUXTTS_VARIANT");
  // Must come before the string_view is made, since building one from a null pointer is undefined.
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  // The cast matters because std::isspace is undefined for negative char values, which non-ASCII
  // bytes can have; the lambda for tolower takes an unsigned char for the same reason.
  const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // " ANE " becomes "ane" and is accepted, while "cpu" or a blank value counts as no override. The
  // returned string is a copy, independent of the environment's storage.
  if (lowered == gpuVariant || lowered == aneVariant) return lowered;
  return std::nullopt;
}

std::string LuxTts::defaultVariant() { return variantOverride().value_or(std::string(gpuVariant)); }

std::string LuxTts::textEncoderFile(std::string_view variant) { return std::string(variant) + "/TextEncoder.mlmodelc"; }

std::string LuxTts::fmDecoderFile(std::string_view variant) { return std::string(variant) + "/FmDecoder.mlmodelc"; }

// Not cached, because the default may differ from one call to the next; a static would freeze the
// first answer. A given variant bypasses the environment and is used as the folder name without
// trimming or lower-casing. Either way the set has six names.
FileSet LuxTts::requiredFiles(std::optional<std::string_view> variant) {
  const std::string placement = variant ? std::string(*variant) : defaultVariant();
  FileSet names = makeFileSet({vocoder282File, vocoder555File, tokensFile, configFile});
  names.insert(textEncoderFile(placement));
  names.insert(fmDecoderFile(placement));
  return names;
}

// ---- NeuTTS, Chatterbox ----------------------------------------------------------------------

FileSet NeuTts::requiredModels() {
  static const FileSet names = makeFileSet({prefillFile, decodeFile, codecFile});
  return names;
}

FileSet Chatterbox::requiredModels() {
  static const FileSet names = makeFileSet({prefillFile, decodeFile, flowFile, vocoderFile});
  return names;
}

// A vector, unlike the model sets, keeps the files in the order listed here.
std::vector<std::string> Chatterbox::auxFiles() {
  static const std::vector<std::string> files{std::string(tablesFile), std::string(defaultVoiceFile),
                                              std::string(tokenizerFile)};
  return files;
}

FileSet ChatterboxNano::requiredModels() {
  static const FileSet names = makeFileSet({prefillFile, decodeFile, flowFile, vocoderFile});
  return names;
}

// The extended capacity swaps the flow and vocoder files and keeps the prefill and decode files of
// the standard set. Any other value falls through to the stored standard set.
FileSet ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity capacity) {
  if (capacity == ChatterboxNanoOutputCapacity::extended) {
    return makeFileSet({prefillFile, decodeFile, flowFileExtended, vocoderFileExtended});
  }
  return requiredModels();
}

std::vector<std::string> ChatterboxNano::auxFiles() {
  static const std::vector<std::string> files{std::string(tablesFile), std::string(defaultVoiceFile),
                                              std::string(vocabFile), std::string(mergesFile),
                                              std::string(addedTokensFile)};
  return files;
}

}  // namespace vocastrand::catalog::ModelNames
