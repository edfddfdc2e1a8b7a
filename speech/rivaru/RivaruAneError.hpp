#pragma once
// The Rivaru engine's error type. It is defined with the text front end
// (speech/frontend/TTS/RivaruAne/RivaruAneError.hpp), whose phonemizers raise it as well.

#include "speech/frontend/TTS/RivaruAne/RivaruAneError.hpp"

namespace vocastrand::rivaru {

using frontend::RivaruAneError;
using frontend::RivaruAneErrorKind;

}  // namespace vocastrand::rivaru
