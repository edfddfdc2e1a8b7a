// The demo voice's English front-end files: a letter-by-letter G2P model pair and a small
// pronunciation lexicon of common words, so that the engine prepares offline from a demo folder.
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/text/Utf8.hpp"
#include "speech/models/FileSystem.hpp"
#include "tests/support/ModelForge.hpp"
#include "tools/demo_voice/DemoVoice.hpp"

namespace demovoice {
namespace fs = std::filesystem;
using testsupport::ModelForge;
using DataType = platform::ml::MLMultiArrayDataType;

namespace {

// The decoder script repeats this size as plain numbers (the clamp to 63 and the 64 logits), so
// changing it means changing the script as well. Every id in use has to stay below it; the highest
// is 57, the phoneme of z.
constexpr int kVocabularySize = 64;  // G2P output classes
constexpr int kFirstLetterId = 4;    // graphemes a-z are 4 ... 29; 1 begin, 2 end, 3 unknown
constexpr int kFirstPhonemeId = 32;  // phoneme tokens are 32 ... 57

// One phoneme token per letter, a rough English reading.
const char* const kLetterPhonemes[26] = {"æ", "b", "k", "d", "ɛ", "f", "ɡ", "h", "ɪ", "ʤ", "k", "l", "m",
                                         "n", "ɑ", "p", "k", "ɹ", "s", "t", "ʌ", "v", "w", "z", "j", "z"};

// Common words with their pronunciations in the voice's phoneme symbols.
const std::vector<std::pair<const char*, const char*>>& commonWords() {
  // The words are lower case because they are stored under "lower". They become keys of a JSON
  // object, so if a word were listed twice the later reading would replace the earlier one.
  static const std::vector<std::pair<const char*, const char*>> words = {
      {"a", "ə"}, {"about", "əbˈWt"}, {"after", "ˈæftɚ"}, {"all", "ˈɔl"}, {"an", "ən"}, {"and", "ænd"},
      {"are", "ɑɹ"}, {"as", "æz"}, {"at", "æt"}, {"be", "bi"}, {"but", "bʌt"}, {"by", "bI"}, {"can", "kæn"},
      {"code", "kˈOd"}, {"do", "dˈu"}, {"done", "dˈʌn"}, {"file", "fˈIl"}, {"for", "fɔɹ"}, {"from", "fɹʌm"},
      {"have", "hæv"}, {"he", "hi"}, {"hello", "həlˈO"}, {"here", "hˈɪɹ"}, {"hi", "hˈI"}, {"i", "ˈI"},
      {"if", "ɪf"}, {"in", "ɪn"}, {"is", "ɪz"}, {"it", "ɪt"}, {"just", "ʤˈʌst"}, {"me", "mi"},
      {"more", "mˈɔɹ"}, {"my", "mI"}, {"new", "nˈu"}, {"no", "nˈO"}, {"not", "nˈɑt"}, {"now", "nˈW"},
      {"of", "ʌv"}, {"on", "ɑn"}, {"one", "wˈʌn"}, {"or", "ɔɹ"}, {"so", "sˈO"}, {"test", "tˈɛst"},
      {"tests", "tˈɛsts"}, {"that", "ðæt"}, {"the", "ðə"}, {"there", "ðˈɛɹ"}, {"this", "ðˈɪs"},
      {"to", "tu"}, {"two", "tˈu"}, {"up", "ˈʌp"}, {"was", "wʌz"}, {"we", "wi"}, {"what", "wˈʌt"},
      {"will", "wɪl"}, {"with", "wɪð"}, {"yes", "jˈɛs"}, {"you", "ju"}, {"your", "jʊɹ"},
  };
  return words;
}

// Hands the grapheme ids through as floats with one feature each, so that the decoder can read the
// spelling back from channel 0.
void writeEncoder(const fs::path& file) {
  ModelForge("def forward(self, input_ids: Tensor) -> Dict[str, Tensor]:\n"
             "    return {\"encoder_hidden_states\": input_ids.float().unsqueeze(2)}\n")
      .rangedInput("input_ids", DataType::int32, {1, 3}, {{1, 1}, {1, -1}})
      .output("encoder_hidden_states", DataType::float32, {1, 3, 1})
      .write(file);
}

// Decoder row r answers the phoneme of the grapheme at encoder position r + 1 (the end id past
// the word), so greedy decoding reads the word letter by letter.
void writeDecoder(const fs::path& file) {
  // Maps a grapheme id to the token to answer. Whatever is neither a letter nor the end id falls
  // to 3, the unknown token; the end id maps to itself, which is what stops the decoding.
  std::vector<float> table(kVocabularySize, 3.0f);
  table[2] = 2.0f;
  // For example c has the grapheme id 6, so table[6] is 34, and token 34 is the third entry of
  // kLetterPhonemes, "k".
  for (int letter = 0; letter < 26; ++letter) table[kFirstLetterId + letter] = static_cast<float>(kFirstPhonemeId + letter);
  // Only the number of decoder tokens counts, not their values. With encoder ids 1, 6, 4, 5, 2 for
  // "cab", ahead is 6, 4, 5, 2, 2 and the rows answer 34, 32, 33, 2, 2: k, æ, b, then the end.
  // Appending L end ids before the cut to L keeps ahead long enough when decoding runs past the
  // word. The target alone gets 1.0 over zeros, so the greedy choice has no ties.
  ModelForge(R"(
def forward(self, decoder_input_ids: Tensor, encoder_hidden_states: Tensor, position_ids: Tensor, causal_mask: Tensor) -> Dict[str, Tensor]:
    L = decoder_input_ids.size(1)
    ids = encoder_hidden_states[0, :, 0].long().clamp(0, 63)
    ahead = torch.cat([ids[1:], (torch.zeros([L]) + 2.0).long()])[:L]
    targets = self.table[ahead].long()
    logits = torch.zeros([1, L, 64]).scatter_(2, targets.view(1, L, 1), 1.0)
    return {"logits": logits}
)")
      .rangedInput("decoder_input_ids", DataType::int32, {1, 1}, {{1, 1}, {1, -1}})
      .rangedInput("encoder_hidden_states", DataType::float32, {1, 3, 1}, {{1, 1}, {1, -1}, {1, 1}})
      .rangedInput("position_ids", DataType::int32, {1, 1}, {{1, 1}, {1, -1}})
      .rangedInput("causal_mask", DataType::float32, {1, 1, 1}, {{1, 1}, {1, -1}, {1, -1}})
      .output("logits", DataType::float32, {1, 1, kVocabularySize})
      .constant("table", {kVocabularySize}, table)
      .write(file);
}

}  // namespace

// Writes the vocabulary, both models and the lexicon into one folder, creating it if needed. The
// ids in the vocabulary and those built into the decoder's table come from the same constants and
// have to change together.
void writeDemoFrontEnd(const fs::path& rivaru) {
  fs::create_directories(rivaru);
  nlohmann::json graphemes = nlohmann::json::object();
  nlohmann::json phonemes = nlohmann::json::object();
  // Capital and small letters share an id, so the spelling's case makes no difference to the
  // models. The phoneme ids are written as strings because they are JSON object keys.
  for (int letter = 0; letter < 26; ++letter) {
    graphemes[std::string(1, static_cast<char>('a' + letter))] = kFirstLetterId + letter;
    graphemes[std::string(1, static_cast<char>('A' + letter))] = kFirstLetterId + letter;
    phonemes[std::to_string(kFirstPhonemeId + letter)] = kLetterPhonemes[letter];
  }
  // The end and unknown ids are the literals 2 and 3 that writeDecoder puts in its table; a
  // different end id here would no longer match the token the decoder ends with.
  const nlohmann::json vocabulary = {{"grapheme_to_id", graphemes}, {"id_to_phoneme", phonemes},
                                     {"bos_token_id", 1},          {"eos_token_id", 2},
                                     {"unk_token_id", 3}};
  vocastrand::models::writeFileAtomically(rivaru / "g2p_vocab.json", vocabulary.dump());
  writeEncoder(rivaru / "G2PEncoder.mlmodelc");
  writeDecoder(rivaru / "G2PDecoder.mlmodelc");

  nlohmann::json lower = nlohmann::json::object();
  for (const auto& [word, reading] : commonWords()) lower[word] = vocastrand::text::scalarStrings(reading);
  // The case-sensitive part is present but empty, since every demo word is listed in lower case.
  const nlohmann::json lexicon = {{"lower", lower}, {"caseSensitive", nlohmann::json::object()}};
  vocastrand::models::writeFileAtomically(rivaru / "us_lexicon_cache.json", lexicon.dump());
}

}  // namespace demovoice
