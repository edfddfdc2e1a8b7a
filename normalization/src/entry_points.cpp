// The rule-based English written-to-spoken functions, the spoken-to-written functions and the
// custom rule functions of the C interface. The spoken-to-written classes and the rule store are
// not part of this library yet: until they are, those text functions answer NULL (as for input
// they cannot take), the rule functions store nothing and nemo_rule_count is 0.
#include "normalization/nemo.h"
#include "normalization/src/interface.hpp"
#include "normalization/src/tn_drivers.hpp"

namespace {

// Pieces one sentence span may cover.
constexpr size_t kSentenceMaxSpan = 16;

}  // namespace

extern "C" {

char* nemo_tn_normalize(const char* text) { return nemo::run_text_function(text, drivers::tn_normalize); }

char* nemo_tn_normalize_sentence(const char* text) {
  return nemo::run_text_function(text, [](std::string_view input) {
    return drivers::tn_normalize_sentence_with_max_span(input, kSentenceMaxSpan);
  });
}

char* nemo_normalize(const char*) { return nullptr; }
char* nemo_normalize_sentence(const char*) { return nullptr; }
char* nemo_normalize_sentence_with_options(const char*, int32_t, uint32_t, int32_t) { return nullptr; }
void nemo_add_rule(const char*, const char*) {}
int32_t nemo_remove_rule(const char*) { return 0; }
void nemo_clear_rules(void) {}
uint32_t nemo_rule_count(void) { return 0; }

}  // extern "C"
