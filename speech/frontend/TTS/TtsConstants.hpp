#pragma once
// Package-wide speech constants.

#include <string_view>

namespace vocastrand::frontend {

struct TtsConstants {
  // The Rivaru voice the package recommends.
  static constexpr std::string_view recommendedVoice = "af_heart";
};

}  // namespace vocastrand::frontend
