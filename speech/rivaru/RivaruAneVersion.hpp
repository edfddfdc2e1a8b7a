#pragma once
// The model generation a manager runs: the seven-stage legacy chain or the bucketed v3 chain.
// Raw values match exactly and case-sensitively.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "speech/catalog/RawValues.hpp"

namespace vocastrand::rivaru {

enum class RivaruAneVersion { legacy, v3 };

}  // namespace vocastrand::rivaru

template <>
struct vocastrand::catalog::RawValues<vocastrand::rivaru::RivaruAneVersion> {
  using V = vocastrand::rivaru::RivaruAneVersion;
  static constexpr std::array<std::pair<V, std::string_view>, 2> entries{{
      {V::legacy, "legacy"},
      {V::v3, "v3"},
  }};
};

namespace vocastrand::rivaru {

// "legacy", "v3".
constexpr std::string_view rawValue(RivaruAneVersion version) { return catalog::rawValue(version); }
constexpr std::optional<RivaruAneVersion> versionFromRawValue(std::string_view raw) {
  return catalog::fromRawValue<RivaruAneVersion>(raw);
}
// legacy, v3.
constexpr std::array<RivaruAneVersion, 2> allVersions() { return catalog::allCases<RivaruAneVersion>(); }

}  // namespace vocastrand::rivaru
