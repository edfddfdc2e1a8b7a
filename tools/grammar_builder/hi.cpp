#include "tools/grammar_builder/Languages.hpp"
#include "tools/grammar_builder/Tags.hpp"

namespace gb {

LanguageGrammars build_hi() {
  LanguageGrammars g;
  g.classify = space_separated_classify(unite({}));
  g.verbalize = verbalizer(unite({}));
  g.post = optimize(star(any_char()));
  return g;
}

}  // namespace gb
