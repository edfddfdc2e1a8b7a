/*
 * Defines the two "ja" grammars and an entry point whose output pieces are joined without a
 * separator.
 */
#include "normalization/src/fst/languages.hpp"

namespace fst {
namespace ja {

LazyGrammar CLASSIFY{"ja_classify.fst"};
LazyGrammar VERBALIZE{"ja_verbalize.fst"};

std::string normalize(std::string_view text) { return normalize_with(*find_language("ja"), text); }

}  // namespace ja
}  // namespace fst
