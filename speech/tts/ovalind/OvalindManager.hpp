#pragma once
// The Ovalind engine's public entry: English text, or a ready Rivaru-style phoneme string, into
// 24 kHz mono samples. initialize() loads the models (compute units with the GPU are refused
// before any file access), then makes the Rivaru English front end ready (G2P assets and model,
// lexicon file). Text is split into sentences; each is normalised and phonemised by that front end
// ("ɾ" written "T"), and every "ʔ" of its output written "t"; phonemes are cut into chunks of at
// most 510 scalars, encoded with the engine's vocabulary and synthesised with seed noiseSeed + i
// (wrapping; skipped chunks keep their index), joined without pauses.
//
// Thread safety: an actor; every member takes the manager's lock for its whole run (the front end
// has its own lock). A stop request is honoured between chunks.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/AppLogger.hpp"
#include "speech/rivaru/RivaruAneEnglishFrontEnd.hpp"
#include "speech/tts/ovalind/OvalindModelStore.hpp"

namespace vocastrand::tts::ovalind {

class OvalindManager {
 public:
  using ComputeUnits = platform::ml::MLComputeUnits;
  static constexpr int sampleRate = OvalindConstants::sampleRate;

  // Loads and downloads nothing.
  OvalindManager(OvalindVariant variant, std::optional<std::filesystem::path> directory, ComputeUnits computeUnits);

  // The store's errors; then the front end's (the models stay loaded when those fail).
  void initialize(std::stop_token stop = {});
  // Both models loaded.
  bool isAvailable() const;

  // Throws notInitialized for text before the front end is ready (blank text reaches
  // inputProcessingFailed("no speakable phonemes in input") first), the front end's errors
  // unchanged, and synthesizeChunks' errors.
  std::vector<float> synthesizeText(std::string_view text, float speed, std::uint64_t noiseSeed,
                                    std::stop_token stop = {});
  // The phonemes chunked as they are (no rewrite, no front-end check).
  std::vector<float> synthesizePhonemes(std::string_view phonemes, float speed, std::uint64_t noiseSeed,
                                        std::stop_token stop = {});
  // The rewritten phonemes of the text, without sentence splitting or chunking.
  std::string phonemes(std::string_view text);
  // Unloads the models and drops the phonemizer; the front end stays ready.
  void cleanup();

  // Sentences: a line break ends one (dropped); white space directly after ".", "!", "?" or "…"
  // ends one (dropped, the mark stays); white space after an end is skipped; each sentence is
  // trimmed of spaces and tabs and empty ones are removed.
  static std::vector<std::string> sentences(std::string_view text);
  // Every "ʔ" written "t".
  static std::string withGlottalStopsAsT(std::string phonemes);

 private:
  std::string phonemizeOne(const std::string& text);
  std::vector<float> synthesizeChunks(const std::vector<std::string>& chunks, float speed, std::uint64_t noiseSeed,
                                      std::stop_token stop);
  static void appendChunks(std::vector<std::string>& chunks, const std::string& phonemes);

  const AppLogger logger_;
  const std::shared_ptr<OvalindModelStore> store_;
  rivaru::RivaruAneEnglishFrontEnd frontEnd_;

  mutable std::mutex mutex_;
};

}  // namespace vocastrand::tts::ovalind
