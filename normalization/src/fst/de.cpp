/*
 * Defines the two grammars of namespace de; normalize goes through the "de" language entry.
 */
#include "normalization/src/fst/languages.hpp"

namespace fst {
namespace de {

LazyGrammar CLASSIFY{"de_classify.fst"};
LazyGrammar VERBALIZE{"de_verbalize.fst"};

std::string normalize(std::string_view text) { return normalize_with(*find_language("de"), text); }

}  // namespace de
}  // namespace fst
