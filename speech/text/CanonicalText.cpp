/*
 * Normalises UTF-8 text through ICU and answers questions about single characters under NFC. Each
 * conversion returns ASCII unchanged, and otherwise repairs the bytes, goes through UTF-16 and
 * comes back as UTF-8. NFC has its own path that avoids the way back when the text is already
 * normalised; the comparison function builds on it.
 */
#include "speech/text/CanonicalText.hpp"

#include <stdexcept>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include "speech/text/Utf8.hpp"

namespace vocastrand::text {
namespace {

// One of ICU's shared normalizer instances (owned by ICU, never freed).
const icu::Normalizer2& normalizer(const icu::Normalizer2* (*instance)(UErrorCode&), const char* form) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* found = instance(status);
  if (U_FAILURE(status) || found == nullptr) throw std::runtime_error(std::string("ICU ") + form + " normalizer unavailable");
  return *found;
}

const icu::Normalizer2& nfcNormalizer() { return normalizer(&icu::Normalizer2::getNFCInstance, "NFC"); }

std::string normalizeWith(const icu::Normalizer2& normalizer, std::string_view text, const char* form) {
  // ASCII is the same in every normalization form; most text is ASCII.
  if (isAscii(text)) return std::string(text);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(repairUtf8(text));
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = normalizer.normalize(source, status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU ") + form + " normalization failed");
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

}  // namespace

std::string nfd(std::string_view text) {
  return normalizeWith(normalizer(&icu::Normalizer2::getNFDInstance, "NFD"), text, "NFD");
}

std::string nfkc(std::string_view text) {
  return normalizeWith(normalizer(&icu::Normalizer2::getNFKCInstance, "NFKC"), text, "NFKC");
}

std::string nfkd(std::string_view text) {
  return normalizeWith(normalizer(&icu::Normalizer2::getNFKDInstance, "NFKD"), text, "NFKD");
}

std::string nfc(std::string_view text) {
  // ASCII is always in NFC; most keys are ASCII, so they skip the conversion to UTF-16.
  if (isAscii(text)) return std::string(text);
  const std::string repaired = repairUtf8(text);
  const icu::Normalizer2& normalizer = nfcNormalizer();
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(repaired);
  UErrorCode status = U_ZERO_ERROR;
  // Already normalised text is returned as the repaired UTF-8, without a second conversion. If the
  // check itself fails, control falls through to the full normalisation.
  if (normalizer.isNormalized(source, status) && U_SUCCESS(status)) return repaired;
  // ICU calls do nothing when handed a failed status, so an error from the check must be cleared
  // first.
  status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = normalizer.normalize(source, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFC normalization failed");
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

// False for characters that can attach to what precedes them, such as U+0301, which joins a
// preceding e.
bool nfcBoundaryBefore(char32_t c) {
  if (c < 0x80) return true;
  return nfcNormalizer().hasBoundaryBefore(static_cast<UChar32>(c));
}

bool nfcStableStarter(char32_t c) {
  if (c < 0x80) return true;
  // Both tests are needed. U+1161 has combining class 0 but may join a preceding Hangul consonant,
  // so its quick check is not a plain yes; U+0301 already fails on its class.
  return u_getCombiningClass(static_cast<UChar32>(c)) == 0 &&
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NFC_QUICK_CHECK) == UNORM_YES;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  // Identical bytes need no normalising. Otherwise ill-formed bytes are replaced on both sides, so
  // different broken inputs can compare equal.
  if (a == b) return true;
  return nfc(a) == nfc(b);
}

}  // namespace vocastrand::text
