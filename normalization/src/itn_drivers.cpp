/*
 * Runs the spoken-to-written classes over a whole text or over the spans of a sentence. Each route
 * is a chain of parsers in which the first result wins, so the order of the calls decides how text
 * that several classes can read comes out. The shared whole-text and sentence drivers get these
 * chains as callbacks and choose which pieces of text to offer. The two chains differ in order and
 * in some of their parsers, so a change to one does not carry over to the other.
 */
#include "normalization/src/itn_drivers.hpp"

#include "normalization/src/custom_rules.hpp"
#include "normalization/src/drivers.hpp"
#include "normalization/src/itn/en/cardinal.hpp"
#include "normalization/src/itn/en/date.hpp"
#include "normalization/src/itn/en/decimal.hpp"
#include "normalization/src/itn/en/electronic.hpp"
#include "normalization/src/itn/en/fraction.hpp"
#include "normalization/src/itn/en/measure.hpp"
#include "normalization/src/itn/en/money.hpp"
#include "normalization/src/itn/en/ordinal.hpp"
#include "normalization/src/itn/en/punctuation.hpp"
#include "normalization/src/itn/en/telephone.hpp"
#include "normalization/src/itn/en/text.hpp"
#include "normalization/src/itn/en/time.hpp"
#include "normalization/src/itn/en/whitelist.hpp"
#include "normalization/src/itn/en/word.hpp"

namespace drivers {

namespace {

namespace text = itn::en::text;

// "second" alone, in any ASCII case.
bool isSecond(std::string_view text) { return text::asciiLower(text::trim(text)) == "second"; }

}  // namespace

std::string normalize_inner(std::string_view input, bool second_not_ordinal) {
  return normalize_whole(input, [second_not_ordinal](std::string_view t) -> std::optional<std::string> {
    if (auto r = custom_rules::parse(t)) return r;
    // This reading replaces a listed phrase anywhere in the text and ends the chain: "doctor five"
    // becomes "dr. five", and the number word is not offered to the classes below.
    if (auto r = itn::en::whitelist::parse(t)) return r;
    if (auto r = itn::en::punctuation::parse(t)) return r;
    if (auto r = itn::en::word::parse(t)) return r;
    if (auto r = itn::en::time::parse(t)) return r;
    if (auto r = itn::en::date::parse(t)) return r;
    if (auto r = itn::en::money::parse(t)) return r;
    if (auto r = itn::en::measure::parse(t)) return r;
    if (auto r = itn::en::decimal::parse(t)) return r;
    if (auto r = itn::en::telephone::parse(t)) return r;
    if (auto r = itn::en::electronic::parse(t)) return r;
    if (auto r = itn::en::fraction::parse(t)) return r;
    // With the flag set, a lone "second" skips only the ordinal class and still reaches the
    // cardinal reading.
    if (!(second_not_ordinal && isSecond(t))) {
      if (auto r = itn::en::ordinal::parse(t)) return r;
    }
    return itn::en::cardinal::parse_with_reading(t, itn::en::cardinal::words_to_number);
  });
}

std::optional<std::string> itn_parse_span(std::string_view span, bool aviation_cardinals, bool second_not_ordinal) {
  if (auto r = custom_rules::parse(span)) return r;
  // A listed phrase only as the whole span, so that it never swallows the words around it.
  if (auto r = itn::en::whitelist::parse_span(span)) return r;
  if (auto r = itn::en::punctuation::parse(span)) return r;
  // Telephone comes before money and measure here, unlike in the whole-text chain, where it
  // follows decimal.
  if (auto r = itn::en::telephone::parse_span(span)) return r;
  if (auto r = itn::en::money::parse(span)) return r;
  if (auto r = itn::en::measure::parse(span)) return r;
  // Aviation numbers are tried before date and time, so they win over those classes. When this
  // reading declines, the later classes still get the span, but the ordinary cardinal reading at
  // the end stays off.
  if (aviation_cardinals) {
    if (auto r = itn::en::cardinal::parse_with_reading(span, itn::en::cardinal::words_to_number_aviation)) return r;
  }
  if (auto r = itn::en::date::parse(span)) return r;
  if (auto r = itn::en::time::parse_span(span)) return r;
  if (auto r = itn::en::electronic::parse(span)) return r;
  if (auto r = itn::en::decimal::parse(span)) return r;
  if (auto r = itn::en::fraction::parse(span)) return r;
  const std::size_t words = text::splitWhiteSpace(span).size();
  if (!(second_not_ordinal && words == 1 && isSecond(span))) {
    if (auto r = itn::en::ordinal::parse(span)) return r;
  }
  // Ordinary cardinals are read only in spans of up to four words: "one hundred twenty three"
  // qualifies, and the same number with "and" has five words and does not.
  if (!aviation_cardinals && words <= 4) {
    return itn::en::cardinal::parse_with_reading(span, itn::en::cardinal::words_to_number);
  }
  return std::nullopt;
}

std::string normalize_sentence_inner(std::string_view text, std::size_t max_span, bool aviation_cardinals,
                                     bool second_not_ordinal) {
  // The flags are captured by reference, so the callback must not be kept beyond this call.
  return normalize_sentence(text, max_span, false, [&](std::string_view span) {
    return itn_parse_span(span, aviation_cardinals, second_not_ordinal);
  });
}

}  // namespace drivers
