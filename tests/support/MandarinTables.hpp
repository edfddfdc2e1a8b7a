#pragma once
// Writers of the Mandarin front end's binary tables, for tests and benchmarks:
//  - trainJiebaHmm counts a corpus of sentences already cut into words (words separated by
//    spaces, one sentence a line) into the four-state HMM's log probabilities; the tables'
//    encoded() then writes the three files. A transition or state never seen gets the same floor
//    as an unknown character, so every score stays finite.
//  - encodeSingles / encodePhrases write "pinyin_single.bin" and "pinyin_phrases.bin".
// Header-only: users link speech_frontend.

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech/foundation/LittleEndianBytes.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "speech/text/Utf8.hpp"

namespace testsupport {

inline vocastrand::frontend::MandarinJiebaHmmTables trainJiebaHmm(std::string_view corpus) {
  using vocastrand::frontend::MandarinJiebaHmmTables;
  constexpr int B = 0, M = 1, E = 2, S = 3;
  std::array<double, 4> startCount{};
  std::array<std::array<double, 4>, 4> transCount{};
  std::array<double, 4> stateCount{};
  std::map<char32_t, std::array<double, 4>> emitCount;

  std::istringstream lines{std::string(corpus)};
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::pair<char32_t, int>> tagged;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      const std::vector<char32_t> characters = vocastrand::text::scalars(word);
      for (std::size_t i = 0; i < characters.size(); ++i) {
        int state = characters.size() == 1 ? S : i == 0 ? B : i + 1 == characters.size() ? E : M;
        tagged.emplace_back(characters[i], state);
      }
    }
    for (std::size_t i = 0; i < tagged.size(); ++i) {
      const auto [character, state] = tagged[i];
      if (i == 0) startCount[state] += 1;
      else transCount[tagged[i - 1].second][state] += 1;
      stateCount[state] += 1;
      emitCount[character][state] += 1;
    }
  }

  auto logRatio = [](double count, double total) {
    return count > 0 && total > 0 ? std::log(count / total) : MandarinJiebaHmmTables::unknownCharLogProb;
  };
  double sentences = 0;
  for (double count : startCount) sentences += count;
  MandarinJiebaHmmTables::StateValues start{};
  std::array<MandarinJiebaHmmTables::StateValues, 4> trans{};
  for (int s = 0; s < 4; ++s) {
    start[s] = logRatio(startCount[s], sentences);
    double leaving = 0;
    for (double count : transCount[s]) leaving += count;
    for (int t = 0; t < 4; ++t) trans[s][t] = logRatio(transCount[s][t], leaving);
  }
  std::unordered_map<char32_t, MandarinJiebaHmmTables::StateValues> emit;
  for (const auto& [character, counts] : emitCount) {
    for (int s = 0; s < 4; ++s) emit[character][s] = logRatio(counts[s], stateCount[s]);
  }
  return MandarinJiebaHmmTables(start, trans, std::move(emit));
}

inline void appendReadings(std::string& out, const std::vector<std::string>& readings) {
  out += static_cast<char>(readings.size());
  for (const std::string& reading : readings) {
    out += static_cast<char>(reading.size());
    out += reading;
  }
}

// Records in the given order (a later record for the same key replaces an earlier one on reading).
inline std::string encodeSingles(const std::vector<std::pair<char32_t, std::vector<std::string>>>& records) {
  std::string out;
  for (const auto& [codePoint, readings] : records) {
    vocastrand::littleendian::appendU32(out, static_cast<std::uint32_t>(codePoint));
    appendReadings(out, readings);
  }
  return out;
}

inline std::string encodePhrases(const std::vector<std::pair<std::string, std::vector<std::string>>>& records) {
  std::string out;
  for (const auto& [phrase, readings] : records) {
    vocastrand::littleendian::appendU16(out, static_cast<std::uint16_t>(phrase.size()));
    out += phrase;
    appendReadings(out, readings);
  }
  return out;
}

}  // namespace testsupport
