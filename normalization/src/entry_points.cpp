// The rule-based English written-to-spoken functions, the spoken-to-written functions and the
// custom rule functions of the C interface. Their classes are not part of this library yet: until
// they are, the text functions answer NULL (as for input they cannot take), the rule functions
// store nothing and nemo_rule_count is 0.
#include "normalization/nemo.h"

extern "C" {

char* nemo_tn_normalize(const char*) { return nullptr; }
char* nemo_tn_normalize_sentence(const char*) { return nullptr; }
char* nemo_normalize(const char*) { return nullptr; }
char* nemo_normalize_sentence(const char*) { return nullptr; }
char* nemo_normalize_sentence_with_options(const char*, int32_t, uint32_t, int32_t) { return nullptr; }
void nemo_add_rule(const char*, const char*) {}
int32_t nemo_remove_rule(const char*) { return 0; }
void nemo_clear_rules(void) {}
uint32_t nemo_rule_count(void) { return 0; }

}  // extern "C"
