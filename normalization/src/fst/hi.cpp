/*
 * Defines the three "hi" grammars, each built on first use, and the entry point that runs them.
 */
#include "normalization/src/fst/languages.hpp"

namespace fst {
namespace hi {

LazyGrammar CLASSIFY{"hi_classify.fst"};
LazyGrammar VERBALIZE{"hi_verbalize.fst"};
LazyGrammar POST{"hi_postprocess.fst"};

std::string normalize(std::string_view text) { return normalize_with(*find_language("hi"), text); }

}  // namespace hi
}  // namespace fst
