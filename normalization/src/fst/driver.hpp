// The work between the grammars: reading the tag text a CLASSIFY grammar produces, rendering each
// token in every allowed field order for the VERBALIZE grammar, joining the spoken pieces, the
// POST grammar and the spacing repair around punctuation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "normalization/src/fst/engine.hpp"

namespace fst {
namespace driver {

struct Val;
using Field = std::pair<std::string, Val>;
using FieldList = std::vector<Field>;

// The value of one tag field: a quoted text, a brace block of fields, or the preserve_order marker.
struct Val {
  struct Text {
    std::string value;
  };
  struct Fields {
    FieldList fields;
  };
  struct PreserveOrder {};

  std::variant<Text, Fields, PreserveOrder> value;
};

// Reads tag text one nesting level at a time; the read position is shared by all levels.
class TagParser {
 public:
  explicit TagParser(std::string_view tags);
  FieldList fields();

 private:
  void skip_white_space();
  std::string read_name();
  std::string read_value();

  std::u32string text_;
  size_t pos_ = 0;
};

// All orderings of a field list: for each pair in turn, that pair followed by every ordering of
// the others. Starts with the given order.
std::vector<FieldList> perms(const FieldList& list);

// Candidate renderings of a field list in trial order.
std::vector<std::string> permute(const FieldList& list);

// Puts back the spacing the input had around ASCII punctuation.
std::string post_process_punct(std::string_view input, std::string_view output);

// CLASSIFY the text, verbalize each token, join with the separator, POST, glue ".,!?;:" to the word
// before them: the spoken text before the punctuation repair. Nothing when CLASSIFY has no path.
std::optional<std::string> spoken_tokens(const engine::Grammar& classify, const engine::Grammar& verbalize,
                                         const engine::Grammar* post, std::string_view text, std::string_view separator);

// CLASSIFY the text, verbalize each token, join with the separator, POST, repair punctuation.
// Text the CLASSIFY grammar does not accept comes back unchanged.
std::string normalize(const engine::Grammar& classify, const engine::Grammar& verbalize,
                      const engine::Grammar* post, std::string_view text, std::string_view separator);

// The text line by line: each line (cut at runs of white space holding a line break) is
// normalized on its own and the line breaks are written back between the results as the input
// had them (with the white space around them too when the separator is empty, as for Japanese and
// Chinese, whose grammars keep white space). The grammars of languages written with spaces turn
// every run of white space into one token separator, so a whole text
// would come back on one line; line by line, bullet lists and paragraphs keep their lines, and the
// cost stays linear in the number of lines. A text of one line is normalized whole, as it is.
//
// With cut_sentences, each line is cut further after every sentence end (".", "!" or "?" and white
// space, no digit after it) and the sentences are normalized on their own and joined by the
// separator. Only for grammars none of whose tokens reads such a place (the English ones: the only
// token reading "." and then white space is an abbreviated month before its day or year), so that
// the tokens and their readings are those of the whole line, at a cost linear in the number of
// sentences. The punctuation repair then compares each sentence with its own input, as it does
// each line.
std::string normalize_lines(const engine::Grammar& classify, const engine::Grammar& verbalize,
                            const engine::Grammar* post, std::string_view text, std::string_view separator,
                            bool cut_sentences = false);

// A line cut after its sentence ends (see normalize_lines); a line with none is one piece. The
// white space between sentences belongs to no piece.
std::vector<std::string_view> split_sentences(std::string_view line);

}  // namespace driver
}  // namespace fst
