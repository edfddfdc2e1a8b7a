#pragma once
// The loaded NeuTTS model set: the language model's prefill and stateful decode passes, the
// NeuCodec decoder and the tokenizer, from the model folder <models root>/neutts-2e, where the
// models root is the caller's folder, else TtsCacheDirectory::ensure() / "Models".
//
// The folder holds the three compiled bundles, "tokenizer.json" and "samples/<speaker>.json" for
// each speaker. When any of them is missing the repository is fetched with ModelHub::download and
// the missing speaker references one by one from the hub's "main" revision (written atomically);
// a present file counts as good and nothing is deleted. Log lines (category "NeuTtsModels"):
// "NeuTTS-2E assets found in cache at <folder>" or "Downloading NeuTTS-2E CoreML assets from
// HuggingFace…", and "Fetching neutts samples/<speaker>.json from <URL>" (password masked) for
// each fetch.

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "platform/ml/MLModel.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "speech/tts/neutts/NeuTtsBpeTokenizer.hpp"

namespace vocastrand::neutts {

struct NeuTtsModels {
  platform::ml::MLModelPtr prefill;
  platform::ml::MLModelPtr decode;
  platform::ml::MLModelPtr codec;
  std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
  std::filesystem::path repoDir;

  // Throws the file-system error of the cache root, the hub download's error, the speaker
  // fetch's (ModelRegistry::Error::invalidURL, the transport error, AssetDownloader::Error::
  // invalidResponse with "neutts samples/<speaker>.json", the write error), a model's load error
  // or the tokenizer's.
  static NeuTtsModels load(const std::optional<std::filesystem::path>& directory,
                           const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

  // The speaker reference of `speaker` inside a model folder.
  static std::filesystem::path speakerReferencePath(const std::filesystem::path& repoDir, std::string_view speaker);
};

}  // namespace vocastrand::neutts
