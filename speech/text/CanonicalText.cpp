#include "speech/text/CanonicalText.hpp"

#include <stdexcept>

#include <unicode/normalizer2.h>

#include "speech/text/Utf8.hpp"

namespace vocastrand::frontend {
namespace {

const icu::Normalizer2& nfcNormalizer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || normalizer == nullptr) throw std::runtime_error("ICU NFC normalizer unavailable");
  return *normalizer;
}

const icu::Normalizer2& nfdNormalizer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || normalizer == nullptr) throw std::runtime_error("ICU NFD normalizer unavailable");
  return *normalizer;
}

const icu::Normalizer2& nfkcNormalizer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status) || normalizer == nullptr) throw std::runtime_error("ICU NFKC normalizer unavailable");
  return *normalizer;
}

std::string normalizeWith(const icu::Normalizer2& normalizer, std::string_view text, const char* form) {
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(repairUtf8(text));
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = normalizer.normalize(source, status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU ") + form + " normalization failed");
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

}  // namespace

std::string nfd(std::string_view text) { return normalizeWith(nfdNormalizer(), text, "NFD"); }

std::string nfkc(std::string_view text) { return normalizeWith(nfkcNormalizer(), text, "NFKC"); }

std::string nfc(std::string_view text) {
  // ASCII is always in NFC; most keys are ASCII, so they skip the conversion to UTF-16.
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(text);
  const std::string repaired = repairUtf8(text);
  const icu::Normalizer2& normalizer = nfcNormalizer();
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(repaired);
  UErrorCode status = U_ZERO_ERROR;
  if (normalizer.isNormalized(source, status) && U_SUCCESS(status)) return repaired;
  status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = normalizer.normalize(source, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFC normalization failed");
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return nfc(a) == nfc(b);
}

}  // namespace vocastrand::frontend
