/*
 * Builds the required-file sets of the recognition families from the name constants in the header.
 * Sets that never change are function-local statics handed out as copies, so a caller may alter
 * its result without touching the stored one. Sets that depend on a precision or variant are
 * assembled anew on each call, with small helpers choosing the encoder or decoder name. Almost all
 * of them go through makeFileSet, which turns the name views into owned strings.
 */
#include "speech/catalog/RecognitionModelNames.hpp"

namespace vocastrand::catalog {

// Copies each view into a string owned by the set, so the arguments need not outlive the call.
// Duplicates collapse into one entry, and iteration follows string order, not argument order.
FileSet makeFileSet(std::initializer_list<std::string_view> names) {
  FileSet set;
  for (std::string_view name : names) set.emplace(name);
  return set;
}

std::string_view encoderFileName(ParakeetEncoderPrecision precision) {
  switch (precision) {
    case ParakeetEncoderPrecision::int8V2:
      return ModelNames::ASR::encoderV2File;
    case ParakeetEncoderPrecision::int4:
      return ModelNames::ASR::encoderInt4File;
    case ParakeetEncoderPrecision::int8:
      // int8 leaves the switch and shares the final return, so the function yields a name on every
      // path.
      break;
  }
  return ModelNames::ASR::encoderFile;
}

namespace ModelNames {

FileSet ASR::requiredModels() {
  static const FileSet names = makeFileSet({preprocessorFile, encoderFile, decoderFile, jointFile});
  return names;
}

FileSet ASR::requiredModelsFused() {
  // Differs from requiredModels() only in leaving out the encoder bundle.
  static const FileSet names = makeFileSet({preprocessorFile, decoderFile, jointFile});
  return names;
}

FileSet ASR::requiredModelsV3(ParakeetEncoderPrecision precision) {
  // The v3 set takes its own joint file, whatever the precision. For int4 it holds Preprocessor,
  // EncoderInt4, Decoder and JointDecisionv3, each with ".mlmodelc".
  return makeFileSet({preprocessorFile, encoderFileName(precision), decoderFile, jointV3File});
}

// The repository is ignored; the parameter only lets callers ask per repository.
std::string_view ASR::vocabulary(Repo) { return vocabularyFile; }

FileSet CTC::requiredModels() {
  static const FileSet names = makeFileSet({melSpectrogramPath, audioEncoderPath});
  return names;
}

std::string_view Canary::encoderName(CanaryPrecision precision) {
  switch (precision) {
    // The name without a suffix stands for fp16; int4 and int8 carry theirs.
    case CanaryPrecision::fp16: return encoder;
    case CanaryPrecision::int8: return encoderInt8;
    case CanaryPrecision::int4: break;
  }
  return encoderInt4;
}

std::string_view Canary::decoderName(CanaryPrecision precision) {
  switch (precision) {
    case CanaryPrecision::fp16: return decoder;
    case CanaryPrecision::int8: return decoderInt8;
    case CanaryPrecision::int4: break;
  }
  return decoderInt4;
}

FileSet Canary::requiredModels(CanaryPrecision precision) {
  FileSet names = makeFileSet({preprocessorFile, projectionFile, vocabularyFile});
  // encoderName and decoderName give base names, so the bundle extension is added here. int4 adds
  // "EncoderInt4.mlmodelc" and "DecoderInt4.mlmodelc" to the three shared files.
  names.insert(std::string(encoderName(precision)) + ".mlmodelc");
  names.insert(std::string(decoderName(precision)) + ".mlmodelc");
  return names;
}

FileSet CohereTranscribe::requiredModels() {
  // The three Cohere sets share encoder and vocabulary and differ only in the decoder file.
  static const FileSet names = makeFileSet({encoderCompiledFile, decoderCacheExternalV3CompiledFile, vocab});
  return names;
}

FileSet CohereTranscribe::requiredModelsV2() {
  static const FileSet names = makeFileSet({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
  return names;
}

FileSet CohereTranscribe::requiredModelsLegacy() {
  static const FileSet names = makeFileSet({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
  return names;
}

FileSet ParaformerZh::requiredModels() {
  static const FileSet names = makeFileSet(
      {preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
  return names;
}

FileSet TDTJa::requiredModels() {
  static const FileSet names = makeFileSet({preprocessorFile, encoderFile, decoderFile, jointFile});
  return names;
}

FileSet ParakeetEOU::requiredModels() {
  static const FileSet names = makeFileSet({encoderFile, decoderFile, jointFile, vocab});
  return names;
}

FileSet NemotronStreaming::requiredModels() {
  static const FileSet names = makeFileSet(
      {preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
  return names;
}

std::string ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) {
  // The suffix goes in without its leading underscore: "70_13_13" with int8 gives
  // "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc", the same text as
  // streamingEncoderInt8File.
  const std::string stem = "parakeet_unified_encoder_streaming_" + std::string(contextSuffix);
  return precision == UnifiedEncoderPrecision::int8 ? stem + "_int8.mlmodelc" : stem + ".mlmodelc";
}

std::string ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision precision) {
  return std::string(precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File);
}

FileSet ParakeetUnified::requiredModels(std::optional<std::string_view> variant) {
  FileSet names = makeFileSet({decoderFile, jointDecisionFile, vocab, metadata});
  // Only the start and end of the variant count: "offline" adds the int8 encoder and
  // "offline-fp16" the fp16 one. Any other variant, or none, leaves the four shared files with no
  // encoder among them.
  if (variant && variant->starts_with("offline")) {
    names.insert(offlineEncoderFile(variant->ends_with("fp16") ? UnifiedEncoderPrecision::fp16
                                                               : UnifiedEncoderPrecision::int8));
  }
  return names;
}

FileSet SenseVoice::requiredModels() {
  static const FileSet names = makeFileSet({preprocessorFile, encoderFile});
  return names;
}

FileSet SenseVoice::requiredModels(std::optional<std::string_view> precision) {
  // Starts from the default encoder, so an unknown precision gives the same set as the overload
  // without arguments.
  std::string_view encoderName = encoderFile;
  if (precision == "int8") {
    encoderName = encoderInt8File;
  } else if (precision == "fp32") {
    encoderName = encoderFp32File;
  }
  return makeFileSet({preprocessorFile, encoderName});
}

}  // namespace ModelNames
}  // namespace vocastrand::catalog
