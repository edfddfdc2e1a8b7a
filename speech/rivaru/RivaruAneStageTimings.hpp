#pragma once
// Milliseconds spent per model stage of one synthesis (0 for a stage that did not run).

namespace vocastrand::rivaru {

struct RivaruAneStageTimings {
  double albert = 0;        // every Albert run, bucketed or not
  double postAlbert = 0;
  double alignment = 0;
  double prosody = 0;
  double noise = 0;         // base decoder route
  double vocoder = 0;       // base decoder route
  double tail = 0;
  double nativeSource = 0;  // the CPU harmonic source
  double decoder = 0;       // every bucketed decoder run
  double generator = 0;     // the SourceGenerator

  // The ten fields added in the order above.
  double totalMs() const noexcept {
    return albert + postAlbert + alignment + prosody + noise + vocoder + tail + nativeSource + decoder + generator;
  }
  // Field-wise sum.
  RivaruAneStageTimings& operator+=(const RivaruAneStageTimings& other) noexcept {
    albert += other.albert;
    postAlbert += other.postAlbert;
    alignment += other.alignment;
    prosody += other.prosody;
    noise += other.noise;
    vocoder += other.vocoder;
    tail += other.tail;
    nativeSource += other.nativeSource;
    decoder += other.decoder;
    generator += other.generator;
    return *this;
  }
  bool operator==(const RivaruAneStageTimings&) const = default;
};

}  // namespace vocastrand::rivaru
