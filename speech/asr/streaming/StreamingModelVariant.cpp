/*
 * Keeps one constant table with a row per variant and answers the questions about a variant from
 * it. Lookups by variant index the table directly with the enumerator's value, while
 * fromRawValue() searches it by text and allCases() copies out its first column. A new variant
 * therefore needs an enumerator, a row at the matching position and larger array sizes. The table
 * never changes at run time, so the lookups need no lock.
 */
#include "speech/asr/streaming/StreamingModelVariant.hpp"

namespace vocastrand::asr::streaming {

namespace {

// One catalogue row. The string views point at literals, so the views that the lookups hand out
// stay valid for the whole run.
struct VariantEntry {
  StreamingModelVariant variant;
  std::string_view rawValue;
  std::string_view displayName;
  EngineFamily family;
  catalog::Repo::Value repo;
};

using V = StreamingModelVariant;
using R = catalog::Repo;

// Row order must equal enumerator order, because entryOf() uses the enumerator's value as the
// index: nemotron2240ms has the value 3 and must be the fourth row. A row out of place would give
// one variant the name, family and repository of another.
constexpr std::array<VariantEntry, 11> entries{{
    {V::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", EngineFamily::parakeetEou,
     R::parakeetEou160},
    {V::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", EngineFamily::parakeetEou,
     R::parakeetEou320},
    {V::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", EngineFamily::parakeetEou,
     R::parakeetEou1280},
    {V::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", EngineFamily::nemotron,
     R::nemotronStreaming2240},
    {V::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", EngineFamily::nemotron,
     R::nemotronStreaming1120},
    {V::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", EngineFamily::nemotron, R::nemotronStreaming560},
    {V::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)",
     EngineFamily::parakeetUnified, R::parakeetUnified},
    {V::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)",
     EngineFamily::parakeetUnified, R::parakeetUnified},
    {V::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)",
     EngineFamily::parakeetUnified, R::parakeetUnified},
    {V::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)",
     EngineFamily::parakeetUnified, R::parakeetUnified},
    {V::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)",
     EngineFamily::parakeetUnified, R::parakeetUnified},
}};

// Precondition: the variant is a declared enumerator, since the index is not checked.
const VariantEntry& entryOf(StreamingModelVariant variant) { return entries[static_cast<std::size_t>(variant)]; }

}  // namespace

namespace StreamingModelVariants {

const std::array<StreamingModelVariant, 11>& allCases() {
  // Filled on the first call and shared afterwards; the language runs this initialisation once
  // even when several threads arrive together.
  static const std::array<StreamingModelVariant, 11> cases = [] {
    std::array<StreamingModelVariant, 11> list{};
    for (std::size_t k = 0; k < entries.size(); ++k) list[k] = entries[k].variant;
    return list;
  }();
  return cases;
}

std::string_view rawValue(StreamingModelVariant variant) { return entryOf(variant).rawValue; }

std::optional<StreamingModelVariant> fromRawValue(std::string_view text) {
  for (const auto& entry : entries) {
    if (entry.rawValue == text) return entry.variant;
  }
  return std::nullopt;
}

std::string_view displayName(StreamingModelVariant variant) { return entryOf(variant).displayName; }
EngineFamily engineFamily(StreamingModelVariant variant) { return entryOf(variant).family; }
catalog::Repo repo(StreamingModelVariant variant) { return entryOf(variant).repo; }

}  // namespace StreamingModelVariants

std::string_view engineFamilyRawValue(EngineFamily family) {
  switch (family) {
    case EngineFamily::parakeetEou:
      return "parakeet-eou";
    case EngineFamily::nemotron:
      return "nemotron";
    case EngineFamily::parakeetUnified:
      return "parakeet-unified";
  }
  // Reached only by a value outside the declared enumerators, as each of those has its case above.
  return "";
}

}  // namespace vocastrand::asr::streaming
