/*
 * Cuts a run of characters into words with a hidden Markov model in which each character begins,
 * continues or ends a word, or stands alone. The tables are read from three files of little-endian
 * 32-bit floats, and their sizes are checked before any value is read. Segmentation adds up scores
 * from left to right, keeping the best predecessor of each state, then follows those links back
 * from the last character and cuts after each end or single. Scores are added rather than
 * multiplied because they are logarithms of probabilities.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinJiebaHmm.hpp"

#include <algorithm>
#include <limits>

#include "speech/foundation/LittleEndianBytes.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/models/FileSystem.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

// Four floats for the start table, four rows of four for the transitions, and for each emission
// record a 4-byte code point followed by four floats: 4 + 16 = 20.
constexpr std::size_t kStartBytes = 16;
constexpr std::size_t kTransBytes = 64;
constexpr std::size_t kEmitRecordBytes = 20;

// The states index every table, so their numeric values must match the order of the files' columns
// and of the rows in kAllowedPredecessors.
constexpr int kBegin = static_cast<int>(JiebaHmmState::begin);
constexpr int kMiddle = static_cast<int>(JiebaHmmState::middle);
constexpr int kEnd = static_cast<int>(JiebaHmmState::end);
constexpr int kSingle = static_cast<int>(JiebaHmmState::single);

// The states allowed just before each state, in the order they are tried.
constexpr std::array<std::array<int, 2>, 4> kAllowedPredecessors = {{
    {kEnd, kSingle},     // begin
    {kMiddle, kBegin},   // middle
    {kBegin, kMiddle},   // end
    {kSingle, kEnd},     // single
}};

std::string lowerHex(std::uint32_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  // The body runs at least once, so 0 gives "0" and not an empty text. Digits are not padded.
  do {
    text.insert(text.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return text;
}

}  // namespace

std::optional<JiebaHmmState> jiebaHmmState(int raw) {
  // Checked before the cast, so a number outside the four states gives no value.
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<JiebaHmmState>(raw);
}

MandarinJiebaHmmLoadError MandarinJiebaHmmLoadError::truncated(std::string label) {
  return {Kind::truncated, "Jieba HMM table " + label + " is truncated", TextForm("truncated").field("", label).str()};
}

MandarinJiebaHmmLoadError MandarinJiebaHmmLoadError::wrongSize(std::string table, std::size_t expected,
                                                               std::size_t actual) {
  return {Kind::wrongSize,
          "Jieba HMM table " + table + " has size " + std::to_string(actual) + " bytes, expected " +
              std::to_string(expected),
          TextForm("wrongSize").field("", table).number("expected", expected).number("actual", actual).str()};
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(StateValues startValues, std::array<StateValues, 4> transValues,
                                               std::unordered_map<char32_t, StateValues> emitValues)
    : start(startValues), trans(transValues), emit(std::move(emitValues)) {}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::string_view startData, std::string_view transData,
                                               std::string_view emitData) {
  if (startData.size() != kStartBytes) throw LoadError::wrongSize("start", kStartBytes, startData.size());
  for (int s = 0; s < 4; ++s) start[s] = littleendian::f32(startData, 4 * s);

  if (transData.size() != kTransBytes) throw LoadError::wrongSize("trans", kTransBytes, transData.size());
  for (int from = 0; from < 4; ++from) {
    // Rows are the state left and columns the state entered: from 2 to 1 is read at byte 4 * (4 *
    // 2 + 1) = 36.
    for (int to = 0; to < 4; ++to) trans[from][to] = littleendian::f32(transData, 4 * (4 * from + to));
  }

  // An empty table passes this check; every character then gets the unknown score.
  if (emitData.size() % kEmitRecordBytes != 0) throw LoadError::truncated("emit (size not a multiple of 20)");
  emit.reserve(emitData.size() / kEmitRecordBytes);
  for (std::size_t offset = 0; offset < emitData.size(); offset += kEmitRecordBytes) {
    const std::uint32_t codePoint = littleendian::u32(emitData, offset);
    // Surrogates and values above U+10FFFF are not Unicode scalar values, so decoded text could
    // not match them.
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      throw LoadError::truncated("emit codepoint U+" + lowerHex(codePoint));
    }
    StateValues values{};
    // The four values follow the code point: in the record at offset 20 they lie at 24, 28, 32 and
    // 36.
    for (int s = 0; s < 4; ++s) values[s] = littleendian::f32(emitData, offset + 4 + 4 * s);
    // A code point that occurs twice keeps its last record.
    emit.insert_or_assign(static_cast<char32_t>(codePoint), values);
  }
}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& folder) {
  const std::string startData = models::readWholeFile(folder / "jieba_hmm_start.bin");
  const std::string transData = models::readWholeFile(folder / "jieba_hmm_trans.bin");
  const std::string emitData = models::readWholeFile(folder / "jieba_hmm_emit.bin");
  return MandarinJiebaHmmTables(startData, transData, emitData);
}

MandarinJiebaHmmTables::Encoded MandarinJiebaHmmTables::encoded() const {
  Encoded files;
  for (double value : start) littleendian::appendF32(files.start, static_cast<float>(value));
  for (const StateValues& row : trans) {
    for (double value : row) littleendian::appendF32(files.trans, static_cast<float>(value));
  }
  std::vector<char32_t> characters;
  characters.reserve(emit.size());
  for (const auto& [character, values] : emit) characters.push_back(character);
  // The hash map has no fixed order; sorting makes equal tables give the same bytes.
  std::sort(characters.begin(), characters.end());
  for (char32_t character : characters) {
    littleendian::appendU32(files.emit, static_cast<std::uint32_t>(character));
    for (double value : emit.at(character)) littleendian::appendF32(files.emit, static_cast<float>(value));
  }
  return files;
}

MandarinJiebaHmmTables::StateValues MandarinJiebaHmmTables::emission(std::string_view character) const {
  const DecodedScalar first = decodeScalar(character, 0);
  // Only a character of one well-formed scalar can have a record. All others get the same score in
  // all four states, so the transitions and the neighbours decide.
  if (first.length == character.size() && first.wellFormed) {
    if (const auto found = emit.find(first.value); found != emit.end()) return found->second;
  }
  StateValues unknown;
  unknown.fill(unknownCharLogProb);
  return unknown;
}

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
  const std::vector<std::string_view> characters = graphemes(text);
  const std::size_t n = characters.size();
  if (n == 0) return {};
  if (n == 1) return {std::string(text)};

  constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
  // score[t][s] is the best total of any path that reaches state s at character t, and back[t][s]
  // is the state that path had at t - 1.
  std::vector<std::array<double, 4>> score(n);
  std::vector<std::array<int, 4>> back(n);

  const MandarinJiebaHmmTables::StateValues first = tables_.emission(characters[0]);
  // The first character can only begin a word or be one, so minus infinity rules out paths that
  // start in middle or end.
  score[0] = {tables_.start[kBegin] + first[kBegin], minusInfinity, minusInfinity,
              tables_.start[kSingle] + first[kSingle]};
  for (std::size_t t = 1; t < n; ++t) {
    const MandarinJiebaHmmTables::StateValues e = tables_.emission(characters[t]);
    for (int s = 0; s < 4; ++s) {
      double best = minusInfinity;
      int bestPredecessor = kAllowedPredecessors[s][0];
      for (int p : kAllowedPredecessors[s]) {
        const double candidate = e[s] + (score[t - 1][p] + tables_.trans[p][s]);
        // The strict comparison leaves a tie with the predecessor listed first. At the second
        // character, middle can be reached only from begin, as its other predecessor still scores
        // minus infinity.
        if (candidate > best) {
          best = candidate;
          bestPredecessor = p;
        }
      }
      score[t][s] = best;
      back[t][s] = bestPredecessor;
    }
  }

  std::vector<int> states(n);
  // The text must finish with a complete word, so begin and middle are not considered for the last
  // character. A tie goes to end.
  states[n - 1] = score[n - 1][kSingle] > score[n - 1][kEnd] ? kSingle : kEnd;
  for (std::size_t t = n - 1; t > 0; --t) states[t - 1] = back[t][states[t]];

  // Words are cut on byte offsets of the clusters, so nothing is lost or repeated.
  auto offsetOf = [&](std::size_t index) {
    // Index n stands for the end of the text, which lets the last word be cut like the others.
    return index < n ? static_cast<std::size_t>(characters[index].data() - text.data()) : text.size();
  };
  std::vector<std::string> words;
  std::size_t wordStart = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // `single` follows only `single` or `end`, so a single character always starts a word here;
    // cutting from wordStart in both cases keeps every character.
    if (states[k] == kEnd || states[k] == kSingle) {
      // With three-byte characters and the states begin, end, single, the words are bytes 0 to 6
      // and 6 to 9.
      words.emplace_back(text.substr(offsetOf(wordStart), offsetOf(k + 1) - offsetOf(wordStart)));
      wordStart = k + 1;
    }
  }
  if (wordStart < n) words.emplace_back(text.substr(offsetOf(wordStart)));
  return words;
}

}  // namespace vocastrand::frontend
