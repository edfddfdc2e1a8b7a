/*
 * Defines the two "zh" grammars and an entry point that finds them through the shared language
 * table.
 */
#include "normalization/src/fst/languages.hpp"

namespace fst {
namespace zh {

LazyGrammar CLASSIFY{"zh_classify.fst"};
LazyGrammar VERBALIZE{"zh_verbalize.fst"};

std::string normalize(std::string_view text) { return normalize_with(*find_language("zh"), text); }

}  // namespace zh
}  // namespace fst
