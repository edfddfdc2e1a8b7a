#pragma once
// The per-stage compute units a Rivaru model store is created with, one per stage of the
// seven-stage chain. The legacy chain loads each stage's model with its units; the v3 chain routes
// its models itself and only accepts the two routings it was validated with (`defaultUnits` and
// `aneTailGpu`). Everything runs on the CPU here; the units are recorded and compared.

#include "platform/ml/MLModel.hpp"
#include "speech/frontend/TTS/Shared/TtsComputeUnitPreset.hpp"

namespace vocastrand::rivaru {

struct RivaruAneComputeUnits {
  using Units = platform::ml::MLComputeUnits;

  Units albert;
  Units postAlbert;
  Units alignment;
  Units prosody;
  Units noise;
  Units vocoder;
  Units tail;

  bool operator==(const RivaruAneComputeUnits&) const = default;

  // The named values. `defaultUnits` ("default") reads the operating-system version every time:
  // noise and tail on cpuAndGPU before major version 27, cpuOnly from 27 on (so it equals
  // aneTailGpu, then aneTailCpu); the other five stages on cpuAndNeuralEngine.
  static RivaruAneComputeUnits defaultUnits();
  static RivaruAneComputeUnits allAne();
  static RivaruAneComputeUnits cpuAndGpu();
  static RivaruAneComputeUnits cpuOnly();
  static RivaruAneComputeUnits aneTailGpu();
  static RivaruAneComputeUnits aneTailCpu();

  // default -> defaultUnits() (evaluated now), allAne, cpuAndGpu, cpuOnly, aneTailGpu; no preset
  // gives aneTailCpu.
  static RivaruAneComputeUnits fromPreset(frontend::TtsComputeUnitPreset preset);

  // The unit of one stage by its position in the chain (0 = albert ... 6 = tail).
  Units forStage(int index) const;
};

}  // namespace vocastrand::rivaru
