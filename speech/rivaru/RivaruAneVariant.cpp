/*
 * Maps a language variant to its catalog and constant values: repository, default voice, voice
 * folder layout and voice list. The functions are independent lookups without shared state, so
 * they can be called in any order.
 */
#include "speech/rivaru/RivaruAneVariant.hpp"

#include "speech/rivaru/RivaruAneConstants.hpp"

namespace vocastrand::rivaru {

catalog::Repo repo(RivaruAneVariant variant) {
  switch (variant) {
    case RivaruAneVariant::mandarin: return catalog::Repo::rivaruAneZh;
    case RivaruAneVariant::japanese: return catalog::Repo::rivaruAneJa;
    case RivaruAneVariant::english:
    case RivaruAneVariant::spanish:
    // These three share the return below the switch. With no default label, compilers that check
    // enum switches can warn when a new variant is left out.
    case RivaruAneVariant::french: break;
  }
  return catalog::Repo::rivaruAne;
}

std::string_view defaultVoice(RivaruAneVariant variant) {
  switch (variant) {
    case RivaruAneVariant::english: return RivaruAneConstants::defaultVoice;
    case RivaruAneVariant::mandarin: return RivaruAneConstants::defaultVoiceMandarin;
    case RivaruAneVariant::japanese: return RivaruAneConstants::defaultVoiceJapanese;
    case RivaruAneVariant::spanish: return RivaruAneConstants::defaultVoiceSpanish;
    case RivaruAneVariant::french: return RivaruAneConstants::defaultVoiceFrench;
  }
  // Reached only by a value outside the enumerators, such as a cast integer, which then gets the
  // English voice.
  return RivaruAneConstants::defaultVoice;
}

bool useVoicesSubdir(RivaruAneVariant variant) {
  return variant == RivaruAneVariant::mandarin || variant == RivaruAneVariant::japanese;
}

// The span does not own the names; it refers to the constant list's storage. As in defaultVoice, a
// value outside the enumerators falls back to English.
std::span<const std::string_view> knownVoices(RivaruAneVariant variant) {
  switch (variant) {
    case RivaruAneVariant::english: return RivaruAneConstants::englishVoices;
    case RivaruAneVariant::mandarin: return RivaruAneConstants::mandarinVoices;
    case RivaruAneVariant::japanese: return RivaruAneConstants::japaneseVoices;
    case RivaruAneVariant::spanish: return RivaruAneConstants::spanishVoices;
    case RivaruAneVariant::french: return RivaruAneConstants::frenchVoices;
  }
  return RivaruAneConstants::englishVoices;
}

}  // namespace vocastrand::rivaru
