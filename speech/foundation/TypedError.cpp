#include "speech/foundation/TypedError.hpp"

#include "speech/foundation/NumberText.hpp"

namespace vocastrand {

std::string TextForm::formatNumber(double value) { return numberText(value); }
std::string TextForm::formatNumber(float value) { return numberText(value); }

}  // namespace vocastrand
