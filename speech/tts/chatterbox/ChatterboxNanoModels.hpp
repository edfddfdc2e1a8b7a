#pragma once
// Chatterbox Nano's loaded model set at one output capacity: the language model's prefill and
// stateful decode models (shared by both capacities), the capacity's flow model and HiFT vocoder,
// the byte-level tokenizer, the text and speech embedding tables and the default voice.
//
// load() makes the repository "Orvantide/chatterbox-nano-coreml" present in
// <cache root>/chatterbox-nano (the cache root is the `directory` argument, else
// TtsCacheDirectory::ensure() / "Models"): when one of the capacity's four model bundles or one of
// the five auxiliary files is missing it runs the repository download (variant "extended" for the
// extended capacity), then fetches each missing auxiliary file alone from the hub's resolve URL.
// A complete cache makes no request. Auxiliary files that fail to load or to pass their checks are
// deleted and fetched once more, unless the hub is offline or the call was cancelled; a model
// bundle that fails to load is reported, not fetched again.
//
// Runs on the caller's thread. Progress handlers may be called from any thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "platform/ml/MLModel.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "speech/tts/ChatterboxNanoOutputCapacity.hpp"
#include "speech/tts/chatterbox/ChatterboxNanoTokenizer.hpp"
#include "speech/tts/chatterbox/ChatterboxTables.hpp"

namespace vocastrand::tts::chatterbox {

struct ChatterboxNanoModels {
  platform::ml::MLModelPtr prefill;
  platform::ml::MLModelPtr decode;
  platform::ml::MLModelPtr flow;
  platform::ml::MLModelPtr vocoder;
  ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
  std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
  std::shared_ptr<const ChatterboxTables::Nano> tables;
  std::shared_ptr<const ChatterboxTables::Voice> voice;
  std::filesystem::path repoDir;

  // Throws the file system's, network's and download layer's errors, the tokenizer's and tables'
  // ChatterboxError::malformedAsset ("tables dimensions mismatch", "voice dimensions mismatch" and
  // those of the readers), ModelRegistry::Error::invalidURL, AssetDownloader::Error::invalidResponse
  // and the model runtime's load errors, as they come.
  static ChatterboxNanoModels load(const std::optional<std::filesystem::path>& directory,
                                   ChatterboxNanoOutputCapacity capacity,
                                   const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

  // The dimension checks of the auxiliary assets: 768 columns in both tables, at least 50276 text
  // and 6563 speech rows; a voice of 768-wide conditioning rows, at most 1000 prompt frames of 80
  // values, two frames per prompt token and a 192-value speaker embedding.
  static void validate(const ChatterboxTables::Nano& tables, const ChatterboxTables::Voice& voice);
};

}  // namespace vocastrand::tts::chatterbox
