/*
 * Builds the pieces that language grammars share, on both sides of the tagged form. The classify
 * side turns written text into word, punctuation and class tokens, whose weights decide between
 * competing readings; the verbalize side reads the tagged fields back into words. The two sides
 * must agree on block and field names, so a change to a tag helper here needs the same change in
 * its reader.
 */
#include "tools/grammar_builder/Languages.hpp"
#include "tools/grammar_builder/Numbers.hpp"
#include "tools/grammar_builder/Tags.hpp"

#include <cstdio>

namespace gb {

const std::string& punctuation_chars() {
  static const std::string chars =
      "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"
      "\xC2\xA1\xC2\xBF\xC2\xAB\xC2\xBB\xC2\xA7\xC2\xB0"                  // ¡ ¿ « » § °
      "\xE2\x80\x93\xE2\x80\x94\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\xA6"  // – — ‘ ’ “ ” …
      "\xE2\x82\xAC\xC2\xA3\xC2\xA5\xE2\x82\xB9"                          // € £ ¥ ₹
      "\xE3\x80\x82\xE3\x80\x81\xEF\xBC\x8C\xEF\xBC\x81\xEF\xBC\x9F\xEF\xBC\x9A\xEF\xBC\x9B"  // 。 、 ， ！ ？ ： ；
      "\xE3\x80\x8C\xE3\x80\x8D\xEF\xBC\x88\xEF\xBC\x89\xE0\xA5\xA4";      // 「 」 （ ） ।
  return chars;
}

// Whitespace, ASCII digits and the punctuation list end a word, so a character added to
// punctuation_chars() also stops being a word character. The static is built once, on the first
// call.
Fst word_token() {
  static const Fst token = [] {
    const Fst word_char = any_char_except(white_space_chars() + "0123456789" + punctuation_chars());
    return optimize(weighted(name_token(plus(word_char)), kWordWeight));
  }();
  return token;
}

Fst punct_token() {
  static const Fst token = optimize(weighted(name_token(chars(punctuation_chars())), kPunctWeight));
  return token;
}

Fst space_separated_classify(const Fst& class_tokens, Runs runs) {
  const Fst tokens = unite({class_tokens, word_token(), punct_token()});
  return runs == Runs::whole_alnum ? whole_run_token_sequence(tokens) : whole_digit_run_token_sequence(tokens);
}

Fst verbalizer(const Fst& class_readers) { return optimize(unite({vname_token(), class_readers})); }

Fst class_token(const std::string& cls, const Fst& body, float w) { return weighted(tag_token(tag_block(cls, body)), w); }

// Takes either the ASCII hyphen or U+2212, deletes it and writes the same field for both.
Fst negative_field(float extra_weight) {
  return weighted(concat({unite({del("-"), del("\xE2\x88\x92")}), insert("negative: \"true\" ")}), extra_weight);
}

// Being optional, it writes nothing when the field is absent.
Fst negative_reader(const std::string& minus_words) {
  return opt(concat({vfield("negative", del("true")), insert(minus_words)}));
}

Fst spelled_digits(const std::vector<std::string>& digit_words, const std::string& joiner) {
  return digit_by_digit(digit_words, joiner);
}

Fst measure_number(const Fst& cardinal, const Fst& integer_part, const std::string& point, const Fst& spelled_fraction) {
  return unite({tag_block("cardinal", tag_field("integer", cardinal)),
                tag_block("decimal", concat({tag_field("integer_part", integer_part), del(point), tag_field("fractional_part", spelled_fraction)}))});
}

Fst measure_number_reader(const std::string& point_word) {
  return unite({vblock("cardinal", vfield("integer", vcopy())),
                vblock("decimal", concat({vfield("integer_part", vcopy()), insert(" " + point_word + " "), vfield("fractional_part", vcopy())}))});
}

// One path covers the token, the whitespace and the next word, and adds 0.05 less than kWordWeight
// for that word. A run of several spaces comes out as one.
Fst before_word(const Fst& token) {
  const Fst word = plus(any_char_except(white_space_chars() + "0123456789" + punctuation_chars()));
  return weighted(concat({token, del(plus(chars(white_space_chars()))), insert(" "), name_token(word)}), kWordWeight - 0.05f);
}

// Expects 0 to 99: 7 gives "07", while 123 would be cut to "12" by the three-byte buffer.
std::string two_digits(int n) {
  char text[3];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

}  // namespace gb
