#include "tools/grammar_builder/Languages.hpp"
#include "tools/grammar_builder/Tags.hpp"

namespace gb {

LanguageGrammars build_de() {
  LanguageGrammars g;
  g.classify = space_separated_classify(unite({}));
  g.verbalize = verbalizer(unite({}));
  return g;
}

}  // namespace gb
