#pragma once
// The multilingual Chatterbox engine's loaded model set: the language model's prefill and
// stateful decode models, the flow model and the HiFT vocoder, the text tokenizer, the embedding
// tables and the default voice.
//
// load() makes the repository "Orvantide/chatterbox-multilingual-coreml" present in
// <cache root>/chatterbox-multilingual (the cache root is the `directory` argument, else
// TtsCacheDirectory::ensure() / "Models"): when a model bundle or an auxiliary file is missing it
// runs the repository download, then fetches each missing auxiliary file (tables, default voice,
// tokenizer) alone from the hub's resolve URL. A complete cache makes no request. Auxiliary files
// that fail to load are deleted and fetched once more, unless the hub is offline or the call was
// cancelled; a model bundle that fails to load is reported, not fetched again.
//
// Runs on the caller's thread. Progress handlers may be called from any thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "platform/ml/MLModel.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "speech/tts/chatterbox/ChatterboxTables.hpp"
#include "speech/tts/chatterbox/ChatterboxTokenizer.hpp"

namespace vocastrand::tts::chatterbox {

struct ChatterboxModels {
  platform::ml::MLModelPtr prefill;
  platform::ml::MLModelPtr decode;
  platform::ml::MLModelPtr flow;
  platform::ml::MLModelPtr vocoder;
  std::shared_ptr<const ChatterboxTokenizer> tokenizer;
  std::shared_ptr<const ChatterboxTables> tables;
  std::shared_ptr<const ChatterboxTables::Voice> voice;
  std::filesystem::path repoDir;

  // Throws the file system's, network's and download layer's errors, the tokenizer's and tables'
  // ChatterboxError::malformedAsset, ModelRegistry::Error::invalidURL,
  // AssetDownloader::Error::invalidResponse and the model runtime's load errors, as they come.
  static ChatterboxModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                               const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});
};

}  // namespace vocastrand::tts::chatterbox
