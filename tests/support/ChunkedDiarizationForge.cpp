/*
 * Builds a pair of small diarizer models, segmentation and speaker embedding, and can publish them
 * to a fake hub. The embedding model measures how strongly two test tones sound under each row's
 * mask and turns the two strengths into a vector, so speakers can be told apart by pitch alone.
 * Write the set to a folder first, then publish from that folder.
 */
#include "tests/support/ChunkedDiarizationForge.hpp"

#include "speech/catalog/Repo.hpp"
#include "tests/support/AuxForge.hpp"
#include "tests/support/DiarizationForge.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/ModelForge.hpp"

namespace testsupport {

using DataType = platform::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;

// Projecting on both sine and cosine makes the measured amplitude independent of the tone's phase.
// Even 592 frames use only 592 x 270 = 159840 of the 160000 samples. The 1.0e-6 in the mask total
// makes an all-zero mask give a zero vector instead of dividing by zero.
fs::path writeChunkedEmbeddingModel(const fs::path& folder, const ChunkedEmbeddingForgeOptions& options) {
  // Used as the slice end over 256 elements, so a smaller count shortens each row.
  const std::string values = std::to_string(options.values);
  return ModelForge(R"(
def forward(self, waveform: Tensor, mask: Tensor) -> Dict[str, Tensor]:
    frames = mask.shape[1]
    x = waveform[:, :frames * 270].reshape([3, frames, 270])
    n = torch.arange(270).float()
    low = 2.0 * 3.141592653589793 * 300.0 / 16000.0 * n
    high = 2.0 * 3.141592653589793 * 1200.0 / 16000.0 * n
    basis = torch.stack([torch.sin(low), torch.cos(low), torch.sin(high), torch.cos(high)], dim=1)
    p = torch.matmul(x, basis)
    a = 2.0 / 270.0 * torch.sqrt(p[:, :, 0] * p[:, :, 0] + p[:, :, 1] * p[:, :, 1])
    b = 2.0 / 270.0 * torch.sqrt(p[:, :, 2] * p[:, :, 2] + p[:, :, 3] * p[:, :, 3])
    total = mask.sum(1) + 1.0e-6
    ma = (a * mask).sum(1) / total
    mb = (b * mask).sum(1) / total
    k = torch.arange(256).float()
    shape = torch.sin(k) + 1.5
    low_dir = (k < 128.0).float() * shape
    high_dir = (k >= 128.0).float() * shape
    e = ma.reshape([3, 1]) * low_dir.reshape([1, 256]) + mb.reshape([3, 1]) * high_dir.reshape([1, 256])
    return {")" + options.outputName + R"(": e[:, :)" + values + R"(]}
)")
      .input("waveform", DataType::float32, {3, diarizationWindowSamples})
      .rangedInput("mask", DataType::float32, {3, segmentationFrames}, {{3, 3}, {1, 592}})
      .output(options.outputName, DataType::float32, {3, options.values})
      .write(folder);
}

fs::path writeChunkedDiarizerSet(const fs::path& folder, bool nullSegmentation) {
  SegmentationForgeOptions segmentation;
  segmentation.null = nullSegmentation;
  writeOfflineSegmentationModel(folder / "pyannote_segmentation.mlmodelc", segmentation);
  writeChunkedEmbeddingModel(folder / "wespeaker_v2.mlmodelc");
  return folder;
}

void publishChunkedDiarizerSet(const FakeHub& hub, const fs::path& folder) {
  const std::string repo = vocastrand::catalog::Repo(vocastrand::catalog::Repo::diarizer).remotePath();
  // These names must stay the same as those written by writeChunkedDiarizerSet.
  for (const char* model : {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}) {
    publishModel(hub, repo, model, folder / model);
  }
}

}  // namespace testsupport
