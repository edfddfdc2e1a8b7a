/*
 * Defines the two "fr" grammars by file name and normalizes text with that language's entry.
 */
#include "normalization/src/fst/languages.hpp"

namespace fst {
namespace fr {

LazyGrammar CLASSIFY{"fr_classify.fst"};
LazyGrammar VERBALIZE{"fr_verbalize.fst"};

std::string normalize(std::string_view text) { return normalize_with(*find_language("fr"), text); }

}  // namespace fr
}  // namespace fst
