#include "speech/frontend/TTS/Shared/LexiconAssetCache.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "speech/foundation/AppLogger.hpp"
#include "speech/frontend/TTS/Shared/LexiconJson.hpp"
#include "speech/frontend/TTS/Shared/TTSError.hpp"
#include "speech/text/CanonicalText.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

const AppLogger& logger() {
  static const AppLogger instance("LexiconAssetCache");
  return instance;
}

// A read or decode failure, with the description that follows "Failed to load lexicon cache: ".
struct LoadFailure {
  std::string description;
};

std::string readWholeFile(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    throw LoadFailure{"The file \"" + file.filename().string() + "\" couldn't be opened: " +
                      std::error_code(errno, std::generic_category()).message()};
  }
  std::ostringstream contents;
  contents << stream.rdbuf();
  if (stream.bad()) throw LoadFailure{"The file \"" + file.filename().string() + "\" couldn't be read."};
  return contents.str();
}

// Decides, once per distinct token, whether the acoustic model accepts it. Tokens are compared
// as canonically equivalent texts (NFC).
class TokenFilter {
 public:
  explicit TokenFilter(const std::unordered_set<std::string>& allowed) : allowed_(allowed) {
    for (const std::string& token : allowed) allowedNfc_.insert(nfcKey(token));
  }
  bool accepts(const std::string& token) {
    const auto known = decided_.find(token);
    if (known != decided_.end()) return known->second;
    const bool accepted = allowed_.contains(token) || allowedNfc_.contains(nfcKey(token));
    decided_.emplace(token, accepted);
    return accepted;
  }

 private:
  const std::unordered_set<std::string>& allowed_;
  std::unordered_set<std::string> allowedNfc_;
  std::unordered_map<std::string, bool> decided_;
};

// Decodes one member ("lower" or "caseSensitive"): an object of arrays of strings.
PhonemeLexicon decodeTable(const nlohmann::json& payload, const char* member, TokenFilter& filter) {
  const auto found = payload.find(member);
  if (found == payload.end()) {
    throw LoadFailure{std::string("The data couldn't be read because the key \"") + member + "\" is missing."};
  }
  if (!found->is_object()) {
    throw LoadFailure{std::string("The data couldn't be read because \"") + member + "\" is not an object."};
  }
  PhonemeLexicon table;
  table.reserve(found->size());
  for (const auto& [word, tokens] : found->items()) {
    if (!tokens.is_array()) {
      throw LoadFailure{std::string("The data couldn't be read because the entry of \"") + member +
                        "\" for a word is not an array of strings."};
    }
    std::vector<std::string> kept;
    kept.reserve(tokens.size());
    for (const auto& token : tokens) {
      if (!token.is_string()) {
        throw LoadFailure{std::string("The data couldn't be read because the entry of \"") + member +
                          "\" for a word is not an array of strings."};
      }
      const auto& text = token.get_ref<const std::string&>();
      if (filter.accepts(text)) kept.push_back(text);
    }
    table.insert_or_assign(nfcKey(word), std::move(kept));
  }
  return table;
}

}  // namespace

void LexiconAssetCache::ensureLoaded(const std::filesystem::path& rivaruDirectory,
                                     const std::unordered_set<std::string>& allowedTokens) {
  std::lock_guard lock(mutex_);
  // The flag alone says whether a load succeeded: an empty case-sensitive table is a legal result
  // and must not send every call back to the disk.
  if (isLoaded_) return;

  const std::filesystem::path file = rivaruDirectory / fileName;
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    throw TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");
  }

  PhonemeLexicon lower;
  PhonemeLexicon caseSensitive;
  try {
    const std::string contents = readWholeFile(file);
    nlohmann::json payload;
    try {
      payload = parseLexiconObject(contents);
    } catch (const LexiconJsonError& invalid) {
      throw LoadFailure{invalid.what()};
    }
    TokenFilter filter(allowedTokens);
    lower = decodeTable(payload, "lower", filter);
    caseSensitive = decodeTable(payload, "caseSensitive", filter);
  } catch (const LoadFailure& failure) {
    // Nothing loaded before this call is dropped (a failed call never reaches here after a
    // successful one, and the tables stay as they are either way).
    throw TTSError::processingFailed("Failed to load lexicon cache: " + failure.description);
  }

  if (lower.empty()) {
    throw TTSError::processingFailed("us_lexicon_cache.json had no entries within the allowed token set");
  }
  const std::size_t count = lower.size();
  wordToPhonemes_ = std::move(lower);
  caseSensitiveWordToPhonemes_ = std::move(caseSensitive);
  isLoaded_ = true;
  logger().info("Loaded lexicon cache: " + std::to_string(count) + " entries");
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
  std::lock_guard lock(mutex_);
  return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

bool LexiconAssetCache::isLoaded() const {
  std::lock_guard lock(mutex_);
  return isLoaded_;
}

}  // namespace vocastrand::frontend
