#pragma once
// Enumerations with raw values (a text or a number per case), in declaration order.
// An enumeration opts in by specialising RawValues<E> in this namespace with a constexpr
// `entries` array of {case, raw value} pairs; then
//   rawValue(e)              the case's raw value
//   fromRawValue<E>(raw)     the case whose raw value equals `raw` exactly, or none
//   allCases<E>()            every case in declaration order.

#include <array>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

namespace vocastrand::catalog {

template <class Enum>
struct RawValues;  // specialised per enumeration

template <class Enum>
using RawValueType = typename std::remove_const_t<decltype(RawValues<Enum>::entries)>::value_type::second_type;

template <class Enum>
constexpr RawValueType<Enum> rawValue(Enum value) {
  for (const auto& [candidate, raw] : RawValues<Enum>::entries) {
    if (candidate == value) return raw;
  }
  return RawValueType<Enum>{};  // not reached for a declared case
}

template <class Enum, class Raw>
constexpr std::optional<Enum> fromRawValue(const Raw& raw) {
  for (const auto& [candidate, candidateRaw] : RawValues<Enum>::entries) {
    if (candidateRaw == raw) return candidate;
  }
  return std::nullopt;
}

template <class Enum>
constexpr auto allCases() {
  constexpr auto& entries = RawValues<Enum>::entries;
  return [&]<std::size_t... index>(std::index_sequence<index...>) {
    return std::array<Enum, sizeof...(index)>{entries[index].first...};
  }(std::make_index_sequence<entries.size()>{});
}

}  // namespace vocastrand::catalog
