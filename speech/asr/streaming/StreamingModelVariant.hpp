#pragma once
// The closed catalogue of the eleven ready-made streaming recognizer configurations, with their
// identifiers, display names, recognizer families and model repositories.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "speech/catalog/Repo.hpp"

namespace vocastrand::asr::streaming {

enum class StreamingModelVariant {
  parakeetEou160ms,
  parakeetEou320ms,
  parakeetEou1280ms,
  nemotron2240ms,
  nemotron1120ms,
  nemotron560ms,
  parakeetUnified2080ms,
  parakeetUnified1120ms,
  parakeetUnified320ms,
  parakeetUnified640ms,
  parakeetUnifiedOffline15s,
};

enum class EngineFamily { parakeetEou, nemotron, parakeetUnified };

namespace StreamingModelVariants {

// Every variant, in catalogue order.
const std::array<StreamingModelVariant, 11>& allCases();
// "parakeet-eou-160ms" ...; fromRawValue matches the whole string exactly (case included).
std::string_view rawValue(StreamingModelVariant variant);
std::optional<StreamingModelVariant> fromRawValue(std::string_view text);
std::string_view displayName(StreamingModelVariant variant);
EngineFamily engineFamily(StreamingModelVariant variant);
catalog::Repo repo(StreamingModelVariant variant);

}  // namespace StreamingModelVariants

// "parakeet-eou", "nemotron", "parakeet-unified".
std::string_view engineFamilyRawValue(EngineFamily family);

}  // namespace vocastrand::asr::streaming
