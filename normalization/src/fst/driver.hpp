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

// CLASSIFY the text, verbalize each token, join with the separator, POST, repair punctuation.
// Text the CLASSIFY grammar does not accept comes back unchanged.
std::string normalize(const engine::Grammar& classify, const engine::Grammar& verbalize,
                      const engine::Grammar* post, std::string_view text, std::string_view separator);

}  // namespace driver
}  // namespace fst
