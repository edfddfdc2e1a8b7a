/*
 * Turns a JSON lexicon file into lookup tables keyed by normalised words. Loading runs from the
 * file's contents through the JSON parser to one decoding call per member. The decoders report bad
 * content with an internal failure, which load turns into the public error together with the file
 * name. Later lookups read the tables without changing them.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/RivaruAneLexicon.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "speech/frontend/TTS/RivaruAne/RivaruAneError.hpp"
#include "speech/frontend/TTS/Shared/LexiconJson.hpp"
#include "speech/text/CanonicalText.hpp"
#include "speech/models/FileSystem.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

// Carries a cause up to load, which catches it and adds the file name.
struct LoadFailure {
  std::string description;
};

// An absent optional member gives an empty table, but a member of the wrong shape fails the load
// even when it is optional.
PhonemeTable decodeWords(const nlohmann::json& payload, const char* member, bool required) {
  PhonemeTable table;
  const auto found = payload.find(member);
  if (found == payload.end()) {
    if (required) throw LoadFailure{std::string("The data couldn't be read because the key \"") + member + "\" is missing."};
    return table;
  }
  const std::string wrongShape =
      std::string("The data couldn't be read because \"") + member + "\" is not an object of arrays of strings.";
  if (!found->is_object()) throw LoadFailure{wrongShape};
  table.reserve(found->size());
  for (const auto& [word, pieces] : found->items()) {
    if (!pieces.is_array()) throw LoadFailure{wrongShape};
    std::string phonemes;
    for (const auto& piece : pieces) {
      if (!piece.is_string()) throw LoadFailure{wrongShape};
      // The pieces "o" and "la" are stored as "ola". An empty array stores an empty string, which
      // find still reports as an entry.
      phonemes += piece.get_ref<const std::string&>();
    }
    // Two spellings that normalise to the same key share one entry, and the one visited last wins.
    table.insert_or_assign(nfcKey(word), std::move(phonemes));
  }
  return table;
}

WordSet decodeWordSet(const nlohmann::json& payload, const char* member) {
  WordSet words;
  const auto found = payload.find(member);
  if (found == payload.end()) return words;
  const std::string wrongShape = std::string("The data couldn't be read because \"") + member + "\" is not an array of strings.";
  if (!found->is_array()) throw LoadFailure{wrongShape};
  for (const auto& word : *found) {
    if (!word.is_string()) throw LoadFailure{wrongShape};
    words.insert(nfcKey(word.get_ref<const std::string&>()));
  }
  return words;
}

}  // namespace

RivaruAneLexicon RivaruAneLexicon::load(const std::filesystem::path& file) {
  try {
    std::string contents;
    try {
      contents = models::readWholeFile(file);
    } catch (const std::filesystem::filesystem_error& readError) {
      throw LoadFailure{"The file \"" + file.filename().string() + "\" couldn't be read: " + readError.code().message()};
    }
    nlohmann::json payload;
    try {
      payload = parseLexiconObject(contents);
    } catch (const LexiconJsonError& invalid) {
      throw LoadFailure{invalid.what()};
    }
    RivaruAneLexicon lexicon;
    lexicon.lower = decodeWords(payload, "lower", true);
    lexicon.caseSensitive = decodeWords(payload, "caseSensitive", false);
    lexicon.hAspireWords = decodeWordSet(payload, "hAspire");
    return lexicon;
  } catch (const LoadFailure& failure) {
    throw RivaruAneError::inputProcessingFailed("Failed to load lexicon cache " + file.filename().string() + ": " +
                                                failure.description);
  }
}

const RivaruAneLexicon& RivaruAneLexicon::empty() {
  static const RivaruAneLexicon instance;
  return instance;
}

// The word must already be in NFC, as the keys are, because the lookup neither normalises nor
// changes case. The returned pointer refers into the table and is valid only while that entry
// exists.
const std::string* RivaruAneLexicon::find(const PhonemeTable& table, std::string_view word) {
  const auto found = table.find(word);
  return found == table.end() ? nullptr : &found->second;
}

}  // namespace vocastrand::frontend
