#pragma once
// The forged-set options that match a Parakeet model version: its file names, vocabulary size,
// blank id and prediction-network layers (header-only: users link the recognition library).
#include "speech/asr/AsrModelVersion.hpp"
#include "tests/support/TdtForge.hpp"

namespace testsupport {

inline TdtSetOptions tdtSetOptions(vocastrand::asr::AsrModelVersion version) {
  namespace asr = vocastrand::asr;
  const auto names = asr::modelFileNames(version);
  TdtSetOptions options;
  options.encoderFile = names.encoder;
  options.decoderFile = names.decoder;
  options.jointFile = names.joint;
  options.vocabularyFile = names.vocabulary;
  options.fusedEncoder = asr::hasFusedEncoder(version);
  options.vocabularySize = asr::blankId(version);
  options.tdt.blankId = asr::blankId(version);
  options.tdt.layers = asr::decoderLayers(version);
  return options;
}

}  // namespace testsupport
