#include "tools/grammar_builder/Languages.hpp"
#include "tools/grammar_builder/Tags.hpp"

namespace gb {

LanguageGrammars build_zh() {
  LanguageGrammars g;
  g.classify = token_sequence(unite({word_token(), punct_token()}), true);
  g.verbalize = verbalizer(unite({}));
  return g;
}

}  // namespace gb
