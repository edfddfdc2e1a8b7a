/*
 * Spells a v3 chain failure as its case name around the text it carries, so equal texts from
 * different cases stay distinguishable.
 */
#include "speech/rivaru/RivaruAneV3Error.hpp"

namespace vocastrand::rivaru {

std::string RivaruAneV3Error::textForm() const {
  switch (kind()) {
    case Kind::invalidInput: return TextForm("invalidInput").field("", value()).str();
    case Kind::missingOutput: return TextForm("missingOutput").field("", value()).str();
    case Kind::missingModel: return TextForm("missingModel").field("", value()).str();
  }
  return "unknown";
}

}  // namespace vocastrand::rivaru
