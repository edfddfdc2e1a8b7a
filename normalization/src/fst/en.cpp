/*
 * Names the English grammar files and normalizes text through the language lookup.
 */
#include "normalization/src/fst/languages.hpp"

namespace fst {
namespace en {

LazyGrammar CLASSIFY{"en_classify.fst"};
LazyGrammar VERBALIZE{"en_verbalize.fst"};
LazyGrammar POST{"en_postprocess.fst"};

// The lookup must find "en", as its result is dereferenced here.
std::string normalize(std::string_view text) { return normalize_with(*find_language("en"), text); }

}  // namespace en
}  // namespace fst
