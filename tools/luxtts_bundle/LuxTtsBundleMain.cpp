// Makes the LuxTTS converter's data bundle: the lexicon "luxtts_en_us_lexicon.tsv.zz" (TSV rows,
// raw DEFLATE) from the CMU pronouncing dictionary, and a copy of the hand-written auxiliary file.
//   luxtts-bundle <cmudict.dict> <aux.json> <bundle folder>...
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "speech/models/FileSystem.hpp"
#include "speech/tts/luxtts/frontend/LuxTtsG2pResources.hpp"
#include "speech/tts/luxtts/frontend/RawDeflate.hpp"
#include "tools/luxtts_bundle/ArpabetToIpa.hpp"

namespace {

using vocastrand::luxtts::bundle::Phones;

// Words whose reduced-vowel pronunciation is usually spoken without stress.
const std::set<std::string>& functionWords() {
  // Lookup is exact, so the words stand in lower case, the way the dictionary's keys must be
  // spelled to match.
  static const std::set<std::string> words = {
      "a",   "an",   "and",  "as",   "at",  "been", "but",  "can", "could", "does", "for",  "from", "had",
      "has", "her",  "him",  "his",  "if",  "in",   "is",   "it",  "of",    "or",   "shall", "should", "than",
      "that", "the", "them", "to",   "us",  "was",  "were", "will", "with", "would", "your",
  };
  return words;
}

// Dictionary words in file order, each with its pronunciations ("word(2)" adds a second one).
std::map<std::string, std::vector<Phones>> readDictionary(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  // Being a map, it yields the words sorted by key, and the lexicon rows come out in that order.
  std::map<std::string, std::vector<Phones>> words;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line holding only a comment becomes empty here and is skipped below for want of a word.
    const std::size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    std::istringstream fields(line);
    std::string word;
    if (!(fields >> word)) continue;
    // "to(2)" is filed under "to". A parenthesis in first place is kept, since cutting there would
    // leave an empty key.
    if (const std::size_t paren = word.find('('); paren != std::string::npos && paren > 0) word.erase(paren);
    Phones phones;
    for (std::string phone; fields >> phone;) {
      while (!phone.empty() && std::isdigit(static_cast<unsigned char>(phone.back()))) phone.pop_back();
      phones.push_back(phone);
    }
    // Entries without phones are dropped because rowFields takes front() of the list and back() of
    // a pronunciation unchecked. Appending keeps the first one listed as the usual one.
    if (!phones.empty()) words[word].push_back(std::move(phones));
  }
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: luxtts-bundle <cmudict.dict> <aux.json> <bundle folder>...\n";
    return 2;
  }
  try {
    std::string lexicon;
    for (const auto& [word, pronunciations] : readDictionary(argv[1])) {
      lexicon += word;
      // For "to" with T UW and T AH the fields are "tˈuː", "" and "tə", so the empty second field
      // still gets its tab and "tə" stays in the third column.
      for (const std::string& field :
           vocastrand::luxtts::bundle::rowFields(pronunciations, functionWords().contains(word))) {
        lexicon += '\t';
        lexicon += field;
      }
      lexicon += '\n';
    }
    // Both files are ready in memory before the first folder is touched, so an unknown phone or
    // unreadable dictionary ends the run with nothing written.
    const std::string compressed = vocastrand::luxtts::deflateRaw(lexicon);
    const std::string aux = vocastrand::models::readWholeFile(argv[2]);
    namespace resources = vocastrand::luxtts::LuxTtsG2pResources;
    // A failure at a later folder leaves the earlier ones already updated.
    for (int k = 3; k < argc; ++k) {
      const std::filesystem::path folder = argv[k];
      std::filesystem::create_directories(folder);
      vocastrand::models::writeFileAtomically(folder / resources::lexiconResource, compressed);
      vocastrand::models::writeFileAtomically(folder / resources::auxResource, aux);
    }
  } catch (const std::exception& error) {
    std::cerr << "luxtts-bundle: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
