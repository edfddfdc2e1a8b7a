/*
 * Ties each encoder precision to its text, its model's base name and the hardware it runs on. The
 * parser compares against rawValue itself, so the two cannot drift apart, but a new precision must
 * also join its candidate list.
 */
#include "speech/asr/sensevoice/SenseVoiceConfig.hpp"

#include "speech/catalog/RecognitionModelNames.hpp"

namespace vocastrand::asr::sensevoice {

namespace Names = catalog::ModelNames::SenseVoice;

std::string_view rawValue(SenseVoiceEncoderPrecision precision) {
  switch (precision) {
    case SenseVoiceEncoderPrecision::int8:
      return "int8";
    case SenseVoiceEncoderPrecision::fp32:
      return "fp32";
    // Leaving the switch here gives fp16 the final return, which also serves as the result for a
    // value outside the three enumerators.
    case SenseVoiceEncoderPrecision::fp16:
      break;
  }
  return "fp16";
}

std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecision(std::string_view text) {
  for (const auto precision :
       {SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8, SenseVoiceEncoderPrecision::fp32}) {
    // The comparison is exact, so "INT8" matches none of the three and yields nullopt.
    if (rawValue(precision) == text) return precision;
  }
  return std::nullopt;
}

std::string_view encoderBaseName(SenseVoiceEncoderPrecision precision) {
  switch (precision) {
    case SenseVoiceEncoderPrecision::int8:
      return Names::encoderInt8;
    case SenseVoiceEncoderPrecision::fp32:
      return Names::encoderFp32;
    case SenseVoiceEncoderPrecision::fp16:
      break;
  }
  return Names::encoder;
}

platform::ml::MLComputeUnits encoderComputeUnits(SenseVoiceEncoderPrecision precision) {
  return precision == SenseVoiceEncoderPrecision::fp32 ? platform::ml::MLComputeUnits::all
                                                       : platform::ml::MLComputeUnits::cpuAndNeuralEngine;
}

}  // namespace vocastrand::asr::sensevoice
