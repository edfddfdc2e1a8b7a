#pragma once
// Tiny auxiliary audio models for tests and benchmarks, written with ModelForge with the real
// feature names, shapes and data types, and arithmetic a test can plan.
//
// Voice activity ("audio_input" [1, 4160], "hidden_state" / "cell_state" [1, 128] ->
// "vad_output" [1, 1], "new_hidden_state" / "new_cell_state" [1, stateValues]):
//   vad_output = clamp(gain · RMS of the 4096 chunk samples (after the 64 context samples), 0, 1);
//   new_hidden_state = hidden_state + 1 (counts the chunks since the zero state);
//   new_cell_state = cell_state + the first 128 input samples (64 context, then 64 chunk samples).
//   Both states are cut to their first `stateValues` values (fewer than 128 makes a broken model).
//
// FSMN voice activity: the preprocessor ("waveform" [1, N], N up to 488320 -> "features"
// [1, N / 160, 400]) puts each 160-sample frame's RMS (of the samples divided back by 32768) in
// feature 0 and zeros in the rest; the scorer ("feats" [1, B, 400], B one of 512, 1024, 2048,
// 3072 -> "scores" [1, B, 2]) answers silence probability clamp(1 − feature 0, 0, 1). A frame of
// constant amplitude a thus scores silence 1 − a.
//
// Speech enhancer: a pure 256-sample delay. Inputs "mic" and "ref" ([1, samplesPerCall]) and the
// state "in_delay" [1, 256]; outputs "enhanced" [1, samplesPerCall] = the previous call's last 256
// mic samples followed by this block's mic samples without its last 256, and "out_delay" = this
// block's last 256 mic samples. Behind the stream's 256-sample delay compensation the output is
// the input, bit for bit.
//
// CAM++: the preprocessor ("waveform" [1, N] -> "features" [1, N / 160, 1]) gives each 160-sample
// frame's energy (mean square of the scaled samples); the network ("feats" -> "embedding"
// [1, 192]) projects the energies on fixed sinusoids, element k = Σ_t e_t · sin(0.05 (k + 1) t + k).
// Louder copies of a signal give the same direction; silence gives all zeros.
//
// Option scorer ("context_ids" int32 [1, 224], "option_ids" int32 [1, 32, 96], "option_mask"
// int32 [1, 32] -> "logits", "probabilities" float32 [1, 32]): logit i = the sum of option i's
// byte values (or, with `contextLogits`, the sum of the context's byte values in every slot);
// probabilities = the softmax over the present options, 0 in padded slots. Faulty variants put
// mass in padded slots (plain softmax over all 32), declare "probabilities" float16, or [1, 16].
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class FakeHub;

// Publishes the model folder `folder` (model.pt and coremldata.bin) on the hub as the compiled
// model `modelName` (e.g. "X.mlmodelc") of the repository at `remotePath`.
void publishModel(const FakeHub& hub, const std::string& remotePath, const std::string& modelName,
                  const std::filesystem::path& folder);

struct VadForgeOptions {
  double gain = 1.0;
  std::int64_t stateValues = 128;
  // Feature names of the three outputs (the detector also finds names that contain them).
  std::string probabilityName = "vad_output";
  std::string hiddenName = "new_hidden_state";
  std::string cellName = "new_cell_state";
};

// Writes the model folder (e.g. ".../silero-vad-unified-256ms-v6.2.1.mlmodelc"); returns it.
std::filesystem::path writeVadModel(const std::filesystem::path& folder, const VadForgeOptions& options = {});

struct FsmnForgeOptions {
  std::string featuresName = "features";
  std::string scoresName = "scores";
};

// Write "FsmnVadPreprocessor.mlmodelc" / "FsmnVad.mlmodelc" (or any folder name given).
std::filesystem::path writeFsmnPreprocessor(const std::filesystem::path& folder, const FsmnForgeOptions& options = {});
std::filesystem::path writeFsmnScorer(const std::filesystem::path& folder, const FsmnForgeOptions& options = {});

struct LocalVqeForgeOptions {
  std::int64_t samplesPerCall = 4096;  // at least 256
  std::vector<std::int64_t> micShape;  // empty: [1, samplesPerCall]
  std::string stateOutputName = "out_delay";
  std::string enhancedName = "enhanced";
};

std::filesystem::path writeLocalVqeDelayModel(const std::filesystem::path& folder,
                                              const LocalVqeForgeOptions& options = {});

struct CampPlusForgeOptions {
  std::string featuresName = "features";
  std::string embeddingName = "embedding";
};

std::filesystem::path writeCampPlusPreprocessor(const std::filesystem::path& folder,
                                                const CampPlusForgeOptions& options = {});
std::filesystem::path writeCampPlusNetwork(const std::filesystem::path& folder, const CampPlusForgeOptions& options = {});

struct ZorimatForgeOptions {
  bool contextLogits = false;
  bool massInPaddedSlots = false;
  bool float16Probabilities = false;
  std::int64_t probabilitySlots = 32;
};

std::filesystem::path writeZorimatModel(const std::filesystem::path& folder, const ZorimatForgeOptions& options = {});

}  // namespace testsupport
