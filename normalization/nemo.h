/*
 * The text normalization library's flat C interface.
 *
 * Text crosses this interface as NUL-terminated UTF-8. Every string a text function returns is
 * newly allocated by the library, owned by the caller from the moment of return, and released
 * only with nemo_free_string (never with free). A NULL result means bad input (a NULL argument,
 * ill-formed UTF-8, an unsupported language code, or a result that would hold a NUL byte); no
 * other error is reported. Every function may be called from any thread at any time.
 */
#ifndef CORVANE_NORMALIZATION_NEMO_H
#define CORVANE_NORMALIZATION_NEMO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Grammar normalization of written text into spoken words in one language. The language code
 * must be exactly one of "en", "zh", "ja", "fr", "es", "de", "hi" (two bytes, case-sensitive).
 * The text is not trimmed; a text the grammars do not cover comes back unchanged.
 */
char* nemo_tn_fst(const char* text, const char* language);

/* Rule-based English written-to-spoken normalization of a whole text taken as one expression. */
char* nemo_tn_normalize(const char* text);

/* Rule-based English written-to-spoken normalization of a sentence, span by span. */
char* nemo_tn_normalize_sentence(const char* text);

/* English spoken-to-written normalization of a whole text taken as one expression. */
char* nemo_normalize(const char* text);

/* English spoken-to-written normalization of a sentence, span by span (at most 16 pieces a span). */
char* nemo_normalize_sentence(const char* text);

/*
 * Spoken-to-written sentence normalization with options: aviation_cardinals (non-zero: cardinals
 * read the aviation way), max_span (pieces per span; 0 means 16) and second_not_ordinal
 * (non-zero: the lone word "second" is not an ordinal).
 */
char* nemo_normalize_sentence_with_options(const char* text, int32_t aviation_cardinals, uint32_t max_span,
                                           int32_t second_not_ordinal);

/*
 * Process-wide custom spoken-to-written rules. nemo_add_rule adds or replaces the rule for one
 * spoken form; nemo_remove_rule returns 1 when a rule was removed and 0 otherwise; nemo_clear_rules
 * drops every rule; nemo_rule_count gives how many rules exist.
 */
void nemo_add_rule(const char* spoken, const char* written);
int32_t nemo_remove_rule(const char* spoken);
void nemo_clear_rules(void);
uint32_t nemo_rule_count(void);

/* The library version, "0.3.0": a static string, the same pointer on every call, never freed. */
const char* nemo_version(void);

/* Releases a string returned by any text function above. NULL is ignored. */
void nemo_free_string(char* text);

#ifdef __cplusplus
}
#endif

#endif
