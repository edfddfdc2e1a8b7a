// Sentences that mix ordinary words with every kind of written number, made from a fixed seed, for
// the grammar invariants test and the normalization benchmark.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace normalization_corpus {

inline std::vector<std::string> mixed_sentences(size_t count, unsigned seed = 7) {
  static const std::vector<std::string> words = {"the", "report", "said", "we", "paid", "about", "on", "at", "for",
                                                 "meeting", "version", "call", "room", "near", "only", "items", "and"};
  static const std::vector<std::string> pieces = {
      "$1,250.50", "3/14", "9:30am", "12/25/2024", "2024-03-14", "March 14, 2024", "1st", "22nd", "103rd", "3.14",
      "-5", "0.5", "50%", "5 kg", "2.5 km", "72°F", "555-123-4567", "(555) 123-4567", "john.doe@example.com",
      "https://example.org/a-b", "COVID-19", "10-20", "007", "1234567890123456789", "mp3", "3D", "v2.0.1", "a1b2",
      "192.168.1.1", "1,000,000", "1/2", "2 1/2", "£3.50", "€20", "$5M", "13:45", "7 pm", "x2", "24/7", "#1",
      "1.2.3", "3:4", "1/0", "9999999999999999", "0", "12,34", "4.", "5..6", "Q3", "B2B", "1e10", "10^3", "½"};
  std::mt19937 random(seed);
  std::vector<std::string> sentences;
  for (size_t i = 0; i < count; ++i) {
    std::string sentence;
    const size_t length = 4 + random() % 8;
    for (size_t w = 0; w < length; ++w) {
      if (w) sentence += ' ';
      if (random() % 3 == 0) {
        sentence += pieces[random() % pieces.size()];
        // Numbers glued to punctuation and letters too.
        if (random() % 5 == 0) sentence += ".,;:!?)x"[random() % 8];
      } else {
        sentence += words[random() % words.size()];
      }
    }
    sentence += '.';
    sentences.push_back(sentence);
  }
  return sentences;
}

}  // namespace normalization_corpus
