#pragma once
// Tiny Brevant and Ovalind repositories for tests and benchmarks, written with ModelForge under
// the real feature names, data types and shapes, with arithmetic a test can predict.
//
// Brevant (C latent channels, ids the 512 token ids as floats):
//   encoder.mlmodelc      "m_p" [1, C, 512] = 0.01 id_j + 0.0001 c; "logs_p" [1, C, 512] = ln 0.5
//                         (scale 0.5); "logw" [1, 1, 512] = ln(1 + id_j mod 3) - 0.01, so token j
//                         lasts 1 + (id_j mod 3) frames at speed 1 (the ceiling of 0.99 k).
//   synthesizer_fB.mlmodelc "audio" [1, 256 B]: sample s = z_p[0, 0, s / 256] + B / 1e6 (the
//                         bucket's own mark on every sample, frames past the used ones included).
//
// Ovalind (n ids):
//   OvalindText.mlmodelc  "duration" [1, n] = 0.5 + 0.5 (id mod 4); "d" [1, 224, n] = id + 0.001 c;
//                         "asr_tok" [1, 512, n] = 0.5 id + c.
//   OvalindAcoustic.mlmodelc "audio" [1, 600 T]: sample s = en[0, 0, s / 600] + asr[0, 0, s / 600] +
//                         noise[s], that is 1.5 x (id owning the frame) + noise.
//   vocab.json            the given symbol map.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct BrevantForgeOptions {
  int channels = 128;  // C: 192 for micro, 128 for nano
  std::vector<int> buckets{256, 384, 512, 640, 768, 896, 1024, 2048};
  // Writes an encoder whose "m_p" holds only 256 positions per channel.
  bool shortMeans = false;
};

// Writes the encoder and the buckets' synthesizers into `folder` (created); returns it.
std::filesystem::path writeBrevantRepository(const std::filesystem::path& folder, const BrevantForgeOptions& options = {});

// Writes the text and acoustic models and vocab.json into `folder` (created); returns it.
std::filesystem::path writeOvalindRepository(const std::filesystem::path& folder,
                                             const std::map<std::string, int>& vocabulary);

}  // namespace testsupport
