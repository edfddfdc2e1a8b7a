#pragma once
// Words planted in scripted audio for the long-audio tests and benchmarks (header-only: users link
// the recognition library, the Parakeet forge and the test support library).
//
// The set's codes 1 ... wordCodes emit the one-token words "▁w1" ... "▁w<wordCodes>" (ids
// firstWord, firstWord + 1, ...); the recording holds a word on every third 80-ms block from
// block 2, the codes cycling, so the stream a transcription must give is known in advance.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "speech/asr/AsrModelVersion.hpp"
#include "tests/support/TdtForge.hpp"
#include "tests/support/TdtVersionSet.hpp"
#include "tests/support/TempDir.hpp"

namespace testsupport {

inline constexpr int plantedWordCodes = 12;
inline constexpr std::int64_t plantedFirstWord = 101;

// The token id of word number `code` (the one code `code` of the planted set emits).
inline std::int64_t plantedWord(int code) { return plantedFirstWord + code - 1; }

// The options of a forged set of `version` at its real widths whose codes firstCode,
// firstCode + 1, ... emit the words "▁w1" ... "▁w<words>" (codes below firstCode are empty).
inline TdtSetOptions wordSetOptions(vocastrand::asr::AsrModelVersion version, float levelStep, int firstCode,
                                    int words) {
  TdtSetOptions options = tdtSetOptions(version);
  options.tdt.hiddenSize = vocastrand::asr::encoderHiddenSize(version);
  TdtScriptedFrontEnd book;
  book.codeFrames.assign(static_cast<std::size_t>(firstCode), {});
  for (int word = 1; word <= words; ++word) {
    book.codeFrames.push_back({{{plantedWord(word), 1, 0.9F}}, 1, {}, {}});
    options.pieces[plantedWord(word)] = "\u2581w" + std::to_string(word);
  }
  book.levelStep = levelStep;
  options.scripted = book;
  return options;
}

// The options of a forged set of `version` whose codes 1 ... 12 emit the words.
inline TdtSetOptions plantedWordSetOptions(vocastrand::asr::AsrModelVersion version, float levelStep = 0.01F) {
  return wordSetOptions(version, levelStep, 1, plantedWordCodes);
}

// The repository folder of such a set for `version` and `levelStep`, written once per process
// into a temporary folder that lives until the process ends.
inline std::filesystem::path plantedWordSetFolder(vocastrand::asr::AsrModelVersion version, float levelStep) {
  static TempDir root;
  static std::map<std::pair<vocastrand::asr::AsrModelVersion, float>, std::filesystem::path> written;
  auto found = written.find({version, levelStep});
  if (found == written.end()) {
    const std::filesystem::path folder = root / (std::string(vocastrand::asr::caseName(version)) + "-" +
                                                 std::to_string(levelStep)) /
                                         vocastrand::asr::folderName(version);
    writeTdtSet(folder, plantedWordSetOptions(version, levelStep));
    found = written.emplace(std::make_pair(version, levelStep), folder).first;
  }
  return found->second;
}

struct PlantedWords {
  std::vector<int> blockCodes;                                 // one per whole block
  std::vector<std::pair<std::int64_t, std::int64_t>> tokens;  // (id, frame) expected
};

// Words on every third block from block 2 of a recording of `sampleCount` samples.
inline PlantedWords plantedWords(std::int64_t sampleCount) {
  PlantedWords planted;
  planted.blockCodes.assign(static_cast<std::size_t>(sampleCount / 1280), 0);
  int next = 0;
  for (std::size_t block = 2; block < planted.blockCodes.size(); block += 3) {
    const int code = 1 + next++ % plantedWordCodes;
    planted.blockCodes[block] = code;
    planted.tokens.emplace_back(plantedWord(code), static_cast<std::int64_t>(block));
  }
  return planted;
}

// Words that windows starting half a block off the block grid still hear once each (live
// sliding windows start at multiples of 1,280 plus 640). Each word fills two blocks with one of
// the codes 13 ... 23; a window block that straddles a word's edge holds half its level, which
// rounds to one of the empty codes 1 ... 12, and the block inside the word emits it. The set's
// codes 13 ... 23 emit "▁w1" ... "▁w11" (ids plantedFirstWord ...); codes from 24 on are free.
inline constexpr int straddlingFirstCode = 13;
inline constexpr int straddlingWordCodes = 11;

inline TdtSetOptions straddlingWordSetOptions(vocastrand::asr::AsrModelVersion version, float levelStep = 0.01F) {
  return wordSetOptions(version, levelStep, straddlingFirstCode, straddlingWordCodes);
}

// Two-block words every fourth block from block 2 of a recording of `sampleCount` samples; each
// token is expected at the frame of its word's first block.
inline PlantedWords straddlingPlantedWords(std::int64_t sampleCount) {
  PlantedWords planted;
  planted.blockCodes.assign(static_cast<std::size_t>(sampleCount / 1280), 0);
  int next = 0;
  for (std::size_t block = 2; block + 1 < planted.blockCodes.size(); block += 4) {
    const int word = 1 + next++ % straddlingWordCodes;
    planted.blockCodes[block] = planted.blockCodes[block + 1] = straddlingFirstCode + word - 1;
    planted.tokens.emplace_back(plantedWord(word), static_cast<std::int64_t>(block));
  }
  return planted;
}

}  // namespace testsupport
