#pragma once
// The engine's five language variants. Each knows its model repository, its default voice, whether
// its voice packs lie in a "voices/" sub-folder, and its list of known voices. Raw values match
// exactly and case-sensitively; std::hash of the enumeration serves as its hash.

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "speech/catalog/RawValues.hpp"
#include "speech/catalog/Repo.hpp"

namespace vocastrand::rivaru {

enum class RivaruAneVariant { english, mandarin, japanese, spanish, french };

}  // namespace vocastrand::rivaru

template <>
struct vocastrand::catalog::RawValues<vocastrand::rivaru::RivaruAneVariant> {
  using V = vocastrand::rivaru::RivaruAneVariant;
  static constexpr std::array<std::pair<V, std::string_view>, 5> entries{{
      {V::english, "english"},
      {V::mandarin, "mandarin"},
      {V::japanese, "japanese"},
      {V::spanish, "spanish"},
      {V::french, "french"},
  }};
};

namespace vocastrand::rivaru {

// "english", "mandarin", "japanese", "spanish", "french".
constexpr std::string_view rawValue(RivaruAneVariant variant) { return catalog::rawValue(variant); }
// Exact, case-sensitive match of a raw value.
constexpr std::optional<RivaruAneVariant> variantFromRawValue(std::string_view raw) {
  return catalog::fromRawValue<RivaruAneVariant>(raw);
}
// english, mandarin, japanese, spanish, french.
constexpr std::array<RivaruAneVariant, 5> allVariants() { return catalog::allCases<RivaruAneVariant>(); }

// The repository of the variant's models and voice packs (spanish and french share english's).
catalog::Repo repo(RivaruAneVariant variant);
// "af_heart", "zf_001", "jf_alpha", "ef_dora", "ff_siwis".
std::string_view defaultVoice(RivaruAneVariant variant);
// True for mandarin and japanese, whose voice packs lie in "voices/".
bool useVoicesSubdir(RivaruAneVariant variant);
// The variant's voice-list constant (RivaruAneConstants).
std::span<const std::string_view> knownVoices(RivaruAneVariant variant);

}  // namespace vocastrand::rivaru
