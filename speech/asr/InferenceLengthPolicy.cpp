/*
 * Builds the text form of a policy by testing its bits one member at a time.
 */
#include "speech/asr/InferenceLengthPolicy.hpp"

namespace vocastrand::asr {

std::string description(InferenceLengthPolicy policy) {
  std::string text;
  const std::pair<InferenceLengthPolicy, const char*> members[] = {{InferenceLengthPolicy::encoderFull, "encoderFull"},
                                                                   {InferenceLengthPolicy::preprocessorFull, "preprocessorFull"},
                                                                   {InferenceLengthPolicy::trimmedTail, "trimmedTail"}};
  // actual has no entry because contains holds for an empty member in any policy; the value 5
  // gives encoderFull+trimmedTail.
  for (const auto& [member, name] : members) {
    if (!contains(policy, member)) continue;
    if (!text.empty()) text += '+';
    text += name;
  }
  return text.empty() ? "actual" : text;
}

}  // namespace vocastrand::asr
