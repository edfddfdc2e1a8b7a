/*
 * Offers text to the written-to-spoken classes one after another and returns the first reading.
 * Whole texts and sentence spans have separate tables, and only the span route hands back a score
 * with the reading. The position in a table decides which class wins here; the score is passed on
 * to the caller and plays no part in the choice.
 */
#include "normalization/src/tn/en/classes.hpp"

#include <array>

#include "normalization/src/tn/en/address.hpp"
#include "normalization/src/tn/en/cardinal.hpp"
#include "normalization/src/tn/en/date.hpp"
#include "normalization/src/tn/en/decimal.hpp"
#include "normalization/src/tn/en/electronic.hpp"
#include "normalization/src/tn/en/fraction.hpp"
#include "normalization/src/tn/en/math.hpp"
#include "normalization/src/tn/en/measure.hpp"
#include "normalization/src/tn/en/money.hpp"
#include "normalization/src/tn/en/ordinal.hpp"
#include "normalization/src/tn/en/range.hpp"
#include "normalization/src/tn/en/roman.hpp"
#include "normalization/src/tn/en/serial.hpp"
#include "normalization/src/tn/en/telephone.hpp"
#include "normalization/src/tn/en/time.hpp"
#include "normalization/src/tn/en/whitelist.hpp"
#include "normalization/src/tn/en/word.hpp"

namespace tn::en {

namespace {

using Parser = std::optional<std::string> (*)(std::string_view);

// Moving an entry changes the result for text that two classes can read. Cardinal stands last, so
// the other classes see a number before it does.
constexpr std::array<Parser, 14> kWholeTextOrder = {
    whitelist::parse, math::parse,       roman::parse, money::parse,     measure::parse,
    date::parse,      time::parse,       fraction::parse, electronic::parse, range::parse,
    telephone::parse, ordinal::parse,    decimal::parse,  cardinal::parse,
};

// Pairs a parser with the score that its readings carry.
struct ScoredParser {
  Parser parse;
  std::uint8_t score;
};

// Trial order; the scores are not in trial order (roman before money, fraction before electronic).
constexpr std::array<ScoredParser, 17> kSpanOrder = {{
    {whitelist::parse, 100}, {math::parse, 96},      {roman::parse, 94},     {money::parse, 95},
    {measure::parse, 90},    {address::parse, 89},   {date::parse, 88},      {time::parse, 85},
    {fraction::parse, 81},   {electronic::parse, 82}, {range::parse, 79},    {telephone::parse, 78},
    {ordinal::parse, 75},    {decimal::parse, 73},   {cardinal::parse, 70},  {serial::parse, 65},
    {word::parse, 60},
}};

}  // namespace

std::optional<std::string> read_whole(std::string_view text) {
  for (Parser parse : kWholeTextOrder) {
    if (auto reading = parse(text)) return reading;
  }
  return std::nullopt;
}

std::optional<SpanReading> read_span(std::string_view span) {
  if (span.empty()) return std::nullopt;
  // Stops at the first reading, not at the highest score: a span that both roman and money can
  // read comes back from roman with 94, though money has 95.
  for (const ScoredParser& cls : kSpanOrder) {
    if (auto reading = cls.parse(span)) return SpanReading{std::move(*reading), cls.score};
  }
  return std::nullopt;
}

}  // namespace tn::en
