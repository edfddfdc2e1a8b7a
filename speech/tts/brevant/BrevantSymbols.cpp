/*
 * Maps text to token ids through one fixed symbol table and pads the id list for the encoder.
 * buildSymbols() appends the scalars group by group, scalarToID() inverts that table, and
 * sequence() looks up each decoded scalar in the inverse. A scalar's position is its id, so
 * inserting or moving an entry shifts the ids after it. Both tables are function-local statics,
 * built on first use even when several threads arrive together.
 */
#include "speech/tts/brevant/BrevantSymbols.hpp"

#include "speech/text/Utf8.hpp"

namespace vocastrand::tts::brevant::BrevantSymbols {

namespace {

std::vector<char32_t> buildSymbols() {
  std::vector<char32_t> table{U'_'};
  for (const char32_t mark : {U';', U':', U',', U'.', U'!', U'?', U'\u00A1', U'\u00BF', U'\u2014', U'\u2026', U'"',
                              U'\u00AB', U'\u00BB', U'\u201C', U'\u201D', U' '}) {
    table.push_back(mark);
  }
  // The pad takes id 0 and the marks 1 to 16, so 'A' is 17, 'a' is 43 and the block after the
  // letters starts at 69.
  for (char32_t letter = U'A'; letter <= U'Z'; ++letter) table.push_back(letter);
  for (char32_t letter = U'a'; letter <= U'z'; ++letter) table.push_back(letter);
  for (const char32_t ipa :
       {0x0251, 0x0250, 0x0252, 0x00E6, 0x0253, 0x0299, 0x03B2, 0x0254, 0x0255, 0x00E7, 0x0257, 0x0256, 0x00F0,
        0x02A4, 0x0259, 0x0258, 0x025A, 0x025B, 0x025C, 0x025D, 0x025E, 0x025F, 0x0284, 0x0261, 0x0260, 0x0262,
        0x029B, 0x0266, 0x0267, 0x0127, 0x0265, 0x029C, 0x0268, 0x026A, 0x029D, 0x026D, 0x026C, 0x026B, 0x026E,
        0x029F, 0x0271, 0x026F, 0x0270, 0x014B, 0x0273, 0x0272, 0x0274, 0x00F8, 0x0275, 0x0278, 0x03B8, 0x0153,
        0x0276, 0x0298, 0x0279, 0x027A, 0x027E, 0x027B, 0x0280, 0x0281, 0x027D, 0x0282, 0x0283, 0x0288, 0x02A7,
        0x0289, 0x028A, 0x028B, 0x2C71, 0x028C, 0x0263, 0x0264, 0x028D, 0x03C7, 0x028E, 0x028F, 0x0291, 0x0290,
        0x0292, 0x0294, 0x02A1, 0x0295, 0x02A2, 0x01C0, 0x01C1, 0x01C2, 0x01C3, 0x02C8, 0x02CC, 0x02D0, 0x02D1,
        0x02BC, 0x02B4, 0x02B0, 0x02B1, 0x02B2, 0x02B7, 0x02E0, 0x02E4, 0x02DE, 0x2193, 0x2191, 0x2192, 0x2197,
        0x2198, 0x0027, 0x0329, 0x0027, 0x1D7B}) {
    table.push_back(static_cast<char32_t>(ipa));
  }
  return table;
}

}  // namespace

const std::vector<char32_t>& symbols() {
  static const std::vector<char32_t> table = buildSymbols();
  return table;
}

const std::unordered_map<char32_t, std::int32_t>& scalarToID() {
  static const std::unordered_map<char32_t, std::int32_t> map = [] {
    std::unordered_map<char32_t, std::int32_t> built;
    const auto& table = symbols();
    // Assignment through operator[] lets a later duplicate win: the apostrophe is stored as 174,
    // then overwritten with 176. emplace would keep the first id.
    for (std::size_t id = 0; id < table.size(); ++id) built[table[id]] = static_cast<std::int32_t>(id);
    return built;
  }();
  return map;
}

std::vector<std::int32_t> sequence(std::string_view text) {
  const auto& map = scalarToID();
  std::vector<std::int32_t> ids;
  // A scalar takes at least one byte, so the byte count is an upper bound for the ids.
  ids.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const text::DecodedScalar scalar = text::decodeScalar(text, offset);
    offset += scalar.length;
    if (!scalar.wellFormed) continue;
    if (const auto found = map.find(scalar.value); found != map.end()) ids.push_back(found->second);
  }
  return ids;
}

// The ids land on the odd positions: "Hi" gives [24, 51], which becomes [0, 24, 0, 51, 0]. The
// filler 0 is also the id of the pad "_".
std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& ids) {
  std::vector<std::int32_t> out(2 * ids.size() + 1, 0);
  for (std::size_t i = 0; i < ids.size(); ++i) out[2 * i + 1] = ids[i];
  return out;
}

}  // namespace vocastrand::tts::brevant::BrevantSymbols
