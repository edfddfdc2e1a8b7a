#pragma once
// The Japanese front end of the Rivaru engine: text (already folded and normalised by the engine)
// to a Rivaru phoneme string, through the kana reader of JapaneseCutlet over the dictionary and
// word list of one asset folder ("sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt").
// An actor: calls run one at a time.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseTokenizer.hpp"

namespace vocastrand::frontend {

class JapaneseG2P {
 public:
  // Opens the dictionary and reads the word list; throws the dictionary's RivaruAneError, or the
  // read error of a missing word list (platform::DomainError), also when it is not UTF-8.
  explicit JapaneseG2P(const std::filesystem::path& directory);

  // Throws RivaruAneError::inputProcessingFailed for empty text and for text of which nothing
  // could be read.
  std::string phonemize(std::string_view text);

  // The lines of a word list: split at every newline, spaces and tabs trimmed, empty lines skipped.
  static JapaneseCutlet::WordList parseWordList(std::string_view text);

 private:
  std::mutex mutex_;
  JapaneseTokenizer tokenizer_;
  JapaneseCutlet::WordList dictionaryWords_;
};

}  // namespace vocastrand::frontend
