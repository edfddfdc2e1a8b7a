// The rule-based English written-to-spoken functions, the spoken-to-written functions and the
// custom rule functions of the C interface.
#include "normalization/nemo.h"
#include "normalization/src/custom_rules.hpp"
#include "normalization/src/interface.hpp"
#include "normalization/src/itn_drivers.hpp"
#include "normalization/src/tn_drivers.hpp"

namespace {

// Pieces one sentence span may cover.
constexpr size_t kSentenceMaxSpan = 16;

}  // namespace

extern "C" {

// Takes the text as one expression, unlike the sentence variant below, which looks for spans
// inside it.
char* nemo_tn_normalize(const char* text) { return nemo::run_text_function(text, drivers::tn_normalize); }

char* nemo_tn_normalize_sentence(const char* text) {
  return nemo::run_text_function(text, [](std::string_view input) {
    return drivers::tn_normalize_sentence_with_max_span(input, kSentenceMaxSpan);
  });
}

// The flag of normalize_inner is fixed to false here; this entry point gives callers no way to set
// it.
char* nemo_normalize(const char* text) {
  return nemo::run_text_function(text, [](std::string_view input) { return drivers::normalize_inner(input, false); });
}

char* nemo_normalize_sentence(const char* text) {
  return nemo::run_text_function(text, [](std::string_view input) {
    return drivers::normalize_sentence_inner(input, kSentenceMaxSpan, false, false);
  });
}

// With 0 for all three options this makes the same call as nemo_normalize_sentence.
char* nemo_normalize_sentence_with_options(const char* text, int32_t aviation_cardinals, uint32_t max_span,
                                           int32_t second_not_ordinal) {
  // Zero selects the default of 16 pieces; any other value is passed on as given, with no upper
  // limit applied here.
  const size_t span = max_span == 0 ? kSentenceMaxSpan : max_span;
  return nemo::run_text_function(text, [&](std::string_view input) {
    return drivers::normalize_sentence_inner(input, span, aviation_cardinals != 0, second_not_ordinal != 0);
  });
}

// Both texts must be readable; if read_text yields nothing for either one, the rule table stays as
// it was.
void nemo_add_rule(const char* spoken, const char* written) {
  const auto spokenText = nemo::read_text(spoken);
  const auto writtenText = nemo::read_text(written);
  if (spokenText && writtenText) custom_rules::add_rule(*spokenText, *writtenText);
}

// Returns 0 both when the spoken text cannot be read and when no rule has that key.
int32_t nemo_remove_rule(const char* spoken) {
  const auto spokenText = nemo::read_text(spoken);
  return spokenText && custom_rules::remove_rule(*spokenText) ? 1 : 0;
}

void nemo_clear_rules(void) { custom_rules::clear_rules(); }

uint32_t nemo_rule_count(void) {
  const size_t count = custom_rules::rule_count();
  // Saturates at UINT32_MAX instead of wrapping, so a huge table can't be reported as small or
  // empty.
  return count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
}

}  // extern "C"
