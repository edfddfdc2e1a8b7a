/*
 * Converts candidate origins and application outcomes to and from their names, picks the outcome a
 * new evidence record starts with, and hashes the key of the prepared term forms. Both directions
 * of a conversion scan the same table, so they cannot disagree. A new enum value needs a row in
 * its table; without one its name is empty and cannot be parsed back.
 */
#include "speech/asr/vocabulary/rescorer/RescorerRecords.hpp"

#include <array>
#include <functional>
#include <utility>

namespace vocastrand::asr::vocabulary {

namespace {

constexpr std::array<std::pair<CandidateOrigin, std::string_view>, 4> originNames{{
    {CandidateOrigin::wordCentric, "wordCentric"},
    {CandidateOrigin::termCentricSingleWord, "termCentricSingleWord"},
    {CandidateOrigin::termCentricMultiWord, "termCentricMultiWord"},
    {CandidateOrigin::spotterRescue, "spotterRescue"},
}};

constexpr std::array<std::pair<LegacyApplicationOutcome, std::string_view>, 4> outcomeNames{{
    {LegacyApplicationOutcome::applied, "applied"},
    {LegacyApplicationOutcome::rejectedByComparison, "rejectedByComparison"},
    {LegacyApplicationOutcome::unavailableEvidence, "unavailableEvidence"},
    {LegacyApplicationOutcome::supersededByOverlap, "supersededByOverlap"},
}};

template <class Enum, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, N>& names, Enum value) {
  for (const auto& [candidate, name] : names) {
    if (candidate == value) return name;
  }
  return {};
}

// The match is exact and case-sensitive, so "Applied" yields nothing.
template <class Enum, std::size_t N>
std::optional<Enum> valueOf(const std::array<std::pair<Enum, std::string_view>, N>& names, std::string_view raw) {
  for (const auto& [value, name] : names) {
    if (name == raw) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string_view rawValue(CandidateOrigin origin) { return nameOf(originNames, origin); }
std::optional<CandidateOrigin> candidateOrigin(std::string_view raw) { return valueOf(originNames, raw); }
std::string_view rawValue(LegacyApplicationOutcome outcome) { return nameOf(outcomeNames, outcome); }
std::optional<LegacyApplicationOutcome> legacyApplicationOutcome(std::string_view raw) {
  return valueOf(outcomeNames, raw);
}

LegacyApplicationOutcome CandidateEvidence::recordedOutcome(bool comparisonWasPerformed, bool shouldReplace) {
  // Tested first, so shouldReplace has no say when the comparison did not run.
  if (!comparisonWasPerformed) return LegacyApplicationOutcome::unavailableEvidence;
  return shouldReplace ? LegacyApplicationOutcome::applied : LegacyApplicationOutcome::rejectedByComparison;
}

std::size_t TermFormKeyHash::operator()(const TermFormKey& key) const noexcept {
  std::size_t seed = std::hash<std::string>{}(key.text);
  // Folding depends on the order of the aliases, which suits TermFormKey's equality: it compares
  // them in order too, and equal keys get equal hashes.
  for (const std::string& alias : key.aliases) {
    // Each alias's hash folded in, in order (the usual hash-combine step).
    seed ^= std::hash<std::string>{}(alias) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

}  // namespace vocastrand::asr::vocabulary
