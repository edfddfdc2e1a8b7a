// The per-language grammar modules: each holds its embedded grammars and its entry point.
#pragma once

#include <string>
#include <string_view>

#include "normalization/src/fst/store.hpp"

#define CORVANE_GRAMMAR_LANGUAGE(lang)              \
  namespace lang {                                  \
  extern LazyGrammar CLASSIFY;                      \
  extern LazyGrammar VERBALIZE;                     \
  std::string normalize(std::string_view text);     \
  }

namespace fst {
CORVANE_GRAMMAR_LANGUAGE(de)
CORVANE_GRAMMAR_LANGUAGE(en)
CORVANE_GRAMMAR_LANGUAGE(es)
CORVANE_GRAMMAR_LANGUAGE(fr)
CORVANE_GRAMMAR_LANGUAGE(hi)
CORVANE_GRAMMAR_LANGUAGE(ja)
CORVANE_GRAMMAR_LANGUAGE(zh)

namespace en {
extern LazyGrammar POST;
}
namespace hi {
extern LazyGrammar POST;
}
}  // namespace fst

#undef CORVANE_GRAMMAR_LANGUAGE
