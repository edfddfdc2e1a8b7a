#pragma once
// Tiny chunked-diarizer models for tests and benchmarks, written with ModelForge with the real
// feature names and shapes. The segmentation model is the offline one of DiarizationForge.hpp
// ("audio" [1, 1, 160000] → "segments" [1, 589, 7]: a 300-Hz tone is local speaker 0, a 1200-Hz
// tone local speaker 1).
//
// Embedding ("waveform" [3, 160000] + "mask" [3, F], F from 1 to 592 → "embedding" [3, 256]): row r
// is cut into F frames of 270 samples; each frame's amplitudes of the 300-Hz and 1200-Hz tones
// (quadrature projection) are averaged with the row's mask as weights (a, b); element k is
// a · (k < 128) · (sin k + 1.5) + b · (k ≥ 128) · (sin k + 1.5). The two tones thus point in
// orthogonal directions, and a tone of amplitude 0.5 gives a norm of about 8.
#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

class FakeHub;

struct ChunkedEmbeddingForgeOptions {
  std::string outputName = "embedding";
  std::int64_t values = 256;  // per row (fewer makes a faulty model)
};

std::filesystem::path writeChunkedEmbeddingModel(const std::filesystem::path& folder,
                                                 const ChunkedEmbeddingForgeOptions& options = {});
// Writes "pyannote_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc" into `folder`; returns it.
// `nullSegmentation` writes a segmentation model that answers zeros (for timing the code around it).
std::filesystem::path writeChunkedDiarizerSet(const std::filesystem::path& folder, bool nullSegmentation = false);
// Publishes a set written by writeChunkedDiarizerSet as the diarizer repository.
void publishChunkedDiarizerSet(const FakeHub& hub, const std::filesystem::path& folder);

}  // namespace testsupport
