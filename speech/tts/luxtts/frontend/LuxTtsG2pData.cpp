// Building the converter's tables from the lexicon (raw DEFLATE, TSV) and the auxiliary JSON file.
#include <nlohmann/json.hpp>

#include "speech/models/FileSystem.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/tts/luxtts/LuxTtsError.hpp"
#include "speech/tts/luxtts/frontend/LuxTtsG2p.hpp"
#include "speech/tts/luxtts/frontend/LuxTtsG2pResources.hpp"
#include "speech/tts/luxtts/frontend/RawDeflate.hpp"

namespace vocastrand::luxtts {

namespace {

// Only a size hint for reserve; a lexicon of another size loads just as well.
constexpr std::size_t expectedLexiconEntries = 140000;

LuxTtsError malformedAux() { return LuxTtsError::tokenizerFailed("malformed G2P aux JSON"); }

// A missing member and one of the wrong type both give no value, so a phrase may leave out the
// forms it does not have.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool isStringArray(const nlohmann::json& value) {
  if (!value.is_array()) return false;
  for (const auto& element : value) {
    if (!element.is_string()) return false;
  }
  return true;
}

// A list that is absent counts as empty, but one that is present has to be an array of strings
// only, or loading stops.
std::unordered_set<std::string> flagList(const nlohmann::json& flagSets, const char* name) {
  std::unordered_set<std::string> words;
  const auto found = flagSets.find(name);
  if (found == flagSets.end()) return words;
  if (!isStringArray(*found)) throw malformedAux();
  for (const auto& word : *found) words.insert(word.get<std::string>());
  return words;
}

std::filesystem::path bundledResource(const char* name) {
  const auto& bundle = LuxTtsG2pResources::bundle();
  if (!bundle) throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
  const std::filesystem::path file = *bundle / name;
  // With the error_code overload a failed check yields false, so it ends in the same LuxTtsError
  // as a missing file and not in a filesystem exception.
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
  return file;
}

}  // namespace

// Both paths are resolved before the other constructor reads anything, so a missing resource is
// reported before the costly inflating starts.
LuxTtsG2p::LuxTtsG2p()
    : LuxTtsG2p(bundledResource(LuxTtsG2pResources::lexiconResource), bundledResource(LuxTtsG2pResources::auxResource)) {}

LuxTtsG2p::LuxTtsG2p(const std::filesystem::path& lexiconFile, const std::filesystem::path& auxFile) {
  readLexicon(lexiconFile);
  readAux(auxFile);
}

void LuxTtsG2p::readLexicon(const std::filesystem::path& lexiconFile) {
  const std::string compressed = models::readWholeFile(lexiconFile);
  std::shared_ptr<std::string> inflated;
  try {
    inflated = std::make_shared<std::string>(inflateRaw(compressed));
  } catch (const std::runtime_error& error) {
    throw LuxTtsError::tokenizerFailed(std::string("cannot decompress lexicon: ") + error.what());
  }
  if (!text::isValidUtf8(*inflated)) throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");
  // The keys and rows in entries_ are views into this text, not copies. It has to be kept,
  // unchanged, for as long as the entries are used.
  lexiconText_ = inflated;
  const std::string_view lexicon = *lexiconText_;
  entries_.reserve(expectedLexiconEntries);
  std::vector<std::string_view> fields;
  std::size_t lineStart = 0;
  while (lineStart < lexicon.size()) {
    std::size_t lineEnd = lexicon.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = lexicon.size();
    const std::string_view line = lexicon.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    fields.clear();
    std::size_t fieldStart = 0;
    // Empty fields are kept, because a field's position tells which variant it is. The line "a TAB
    // b TAB TAB c" gives four fields: variant(2) has no value and variant(3) is c.
    while (true) {
      const std::size_t tab = line.find('\t', fieldStart);
      fields.push_back(line.substr(fieldStart, tab == std::string_view::npos ? std::string_view::npos : tab - fieldStart));
      if (tab == std::string_view::npos) break;
      fieldStart = tab + 1;
    }
    if (fields.size() < 2) continue;  // empty lines and lines without a TAB
    const auto variant = [&](std::size_t index) -> std::optional<std::string_view> {
      if (index >= fields.size() || fields[index].empty()) return std::nullopt;
      return fields[index];
    };
    // Fields 2 to 7 are passed in the order in which Row declares its members, so the two have to
    // change together. When a word occurs twice, the later line replaces the earlier one.
    entries_.insert_or_assign(fields[0], Row{fields[1], variant(2), variant(3), variant(4), variant(5), variant(6), variant(7)});
  }
}

void LuxTtsG2p::readAux(const std::filesystem::path& auxFile) {
  // Text that is not JSON at all makes parse throw the library's own exception; malformedAux is
  // for valid JSON of the wrong shape.
  const nlohmann::json aux = nlohmann::json::parse(models::readWholeFile(auxFile));
  if (!aux.is_object()) throw malformedAux();
  const auto phrases = aux.find("phrases");
  const auto homographs = aux.find("homographs");
  const auto flagSets = aux.find("flag_sets");
  const auto letters = aux.find("letters");
  if (phrases == aux.end() || homographs == aux.end() || flagSets == aux.end() || letters == aux.end()) {
    throw malformedAux();
  }
  if (!phrases->is_object() || !homographs->is_object() || !flagSets->is_object() || !letters->is_object()) {
    throw malformedAux();
  }

  for (const auto& [key, value] : phrases->items()) {
    if (!value.is_object()) throw malformedAux();
    // The values follow the member order of PhraseEntry. The key is split at spaces into
    // flagWords, whose size is the phrase length in words.
    PhraseEntry entry{stringMember(value, "mid"),   stringMember(value, "midcap"), stringMember(value, "final"),
                      stringMember(value, "vowel"), stringMember(value, "start"),  stringMember(value, "startcap"),
                      stringMember(value, "r"),     false,                         text::splitDroppingEmpty(key, ' ')};
    const auto flags = value.find("flags");
    if (flags != value.end() && flags->is_array()) {
      for (const auto& flag : *flags) {
        // Only this flag has an effect here; other flags, and a flags member that is not an array,
        // are passed over.
        if (flag.is_string() && flag.get<std::string>() == "$atend") entry.atEndOnly = true;
      }
    }
    // Bounds the search in phonemizeClause: with a longest key of four words, no candidate of five
    // is tried. A phrase longer than this value would not be found.
    maxPhraseLength_ = std::max(maxPhraseLength_, entry.flagWords.size());
    phrases_.insert_or_assign(key, std::move(entry));
  }

  // The inner keys are matched against what Counters::homographKey returns, so a form under a key
  // other than verb, past or noun is not chosen from a clause. The words themselves are looked up
  // in lower case.
  for (const auto& [word, forms] : homographs->items()) {
    if (!forms.is_object()) throw malformedAux();
    auto& table = homographs_[word];
    for (const auto& [contextKey, pronunciation] : forms.items()) {
      if (!pronunciation.is_string()) throw malformedAux();
      table.insert_or_assign(contextKey, pronunciation.get<std::string>());
    }
  }

  verbf_ = flagList(*flagSets, "verbf");
  verbsf_ = flagList(*flagSets, "verbsf");
  nounf_ = flagList(*flagSets, "nounf");
  pastf_ = flagList(*flagSets, "pastf");
  verbextend_ = flagList(*flagSets, "verbextend");
  pauseWords_ = flagList(*flagSets, "pause");
  // Both lists lead to the same pause rule, so they are kept as one set.
  pauseWords_.merge(flagList(*flagSets, "brk"));
  allcapsWords_ = flagList(*flagSets, "allcaps");
  // Has to run after allcaps is loaded. Words in allcapsWords_ are read as words even when written
  // in capitals; one that is also in abbrev is taken out again and so is spelled letter by letter.
  for (const std::string& word : flagList(*flagSets, "abbrev")) allcapsWords_.erase(word);

  // spellLetters and oovPron look letters up in lower case, so a capital key would not be found.
  for (const auto& [letter, name] : letters->items()) {
    if (!name.is_string()) throw malformedAux();
    letters_.insert_or_assign(letter, name.get<std::string>());
  }
}

}  // namespace vocastrand::luxtts
