/*
 * Defines the two "es" grammars by file name and normalizes text with that language's entry.
 */
#include "normalization/src/fst/languages.hpp"

namespace fst {
namespace es {

LazyGrammar CLASSIFY{"es_classify.fst"};
LazyGrammar VERBALIZE{"es_verbalize.fst"};

std::string normalize(std::string_view text) { return normalize_with(*find_language("es"), text); }

}  // namespace es
}  // namespace fst
