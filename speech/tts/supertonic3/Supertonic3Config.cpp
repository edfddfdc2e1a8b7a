/*
 * Reads and writes the engine's four model sizes as JSON, and maps voices, languages and estimator
 * choices to and from their text names. Decoding is a chain of checks: member() finds a key,
 * integerMember() demands a whole number and sizeMember() bounds it. A std::invalid_argument from
 * any of them ends decode(), so no partly filled configuration is returned. The voice lookups
 * answer unknown text with an empty optional instead of throwing.
 */
#include "speech/tts/supertonic3/Supertonic3Config.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/ml/ComputeUnitsName.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/tts/supertonic3/Supertonic3JsonFields.hpp"

namespace vocastrand::tts::supertonic3 {

namespace {

using Json = nlohmann::json;

using json::member;

// An integer, or a number with an integral value; anything else is refused.
std::int64_t integerMember(const Json& object, const char* key, const std::string& where) {
  const Json& value = member(object, key, where);
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // A whole number written in float form, such as 44100.0 or 4.41e4, passes, while 44100.5 does
  // not. The 9.0e18 bound sits below the int64 maximum of about 9.22e18, because casting a double
  // beyond that range is undefined.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isfinite(number) && std::trunc(number) == number && std::abs(number) < 9.0e18) {
      return static_cast<std::int64_t>(number);
    }
  }
  throw std::invalid_argument("\"" + std::string(key) + "\" in " + where + " is not an integer");
}

// integerMember, refused unless from 1 to 2^24: far above any real model, and products of a few of
// them (chunk lengths, latent sizes) stay inside 64 bits.
std::int64_t sizeMember(const Json& object, const char* key, const std::string& where) {
  constexpr std::int64_t limit = std::int64_t(1) << 24;
  const std::int64_t value = integerMember(object, key, where);
  if (value < 1 || value > limit) {
    throw std::invalid_argument("\"" + std::string(key) + "\" in " + where + " must be from 1 to " +
                                std::to_string(limit) + " (is " + std::to_string(value) + ")");
  }
  return value;
}

}  // namespace

bool Supertonic3Constants::isAvailableLanguage(std::string_view language) {
  return std::ranges::find(availableLanguages, language) != availableLanguages.end();
}

bool Supertonic3Constants::isCJKLanguage(std::string_view language) {
  return std::ranges::find(cjkLanguages, language) != cjkLanguages.end();
}

Supertonic3Config Supertonic3Config::decode(std::string_view text) {
  // ae and ttl below are references into root, so root has to stay alive until the last field is
  // read.
  const nlohmann::json root = json::parse(text);
  const Json& ae = member(root, "ae", "the file");
  const Json& ttl = member(root, "ttl", "the file");
  Supertonic3Config config;
  config.ae.sampleRate = sizeMember(ae, "sample_rate", "\"ae\"");
  config.ae.baseChunkSize = sizeMember(ae, "base_chunk_size", "\"ae\"");
  config.ttl.chunkCompressFactor = sizeMember(ttl, "chunk_compress_factor", "\"ttl\"");
  config.ttl.latentDim = sizeMember(ttl, "latent_dim", "\"ttl\"");
  return config;
}

// Compact JSON with sorted keys, so "base_chunk_size" comes out before "sample_rate". Nothing is
// range-checked here: a size outside 1 to 2^24 is written, but decode() refuses it.
std::string Supertonic3Config::encode() const {
  const Json root{{"ae", {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}}},
                  {"ttl", {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}}}};
  return root.dump();
}

std::string_view Supertonic3Voices::rawValue(Supertonic3Voice voice) { return catalog::rawValue(voice); }

std::optional<Supertonic3Voice> Supertonic3Voices::fromRawValue(std::string_view raw) {
  return catalog::fromRawValue<Supertonic3Voice>(raw);
}

std::optional<Supertonic3Voice> Supertonic3Voices::fromName(std::string_view name) {
  return fromRawValue(text::uppercased(name));
}

std::string Supertonic3Voices::fileName(Supertonic3Voice voice) {
  return "voice_styles/" + std::string(rawValue(voice)) + ".json";
}

// The default choice gives "ane-int4".
std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
  const std::string q(catalog::rawValue(quantization));
  switch (kind) {
    case Kind::dynamic: return "dyn-" + q;
    case Kind::aneBucketed: return "ane-" + q;
    case Kind::fp16Dynamic: return std::nullopt;
  }
  // Reached only when kind holds a value that is no enumerator. Leaving out a default label lets
  // compilers warn when a new kind is not handled above.
  return std::nullopt;
}

std::string computeUnitsName(platform::ml::MLComputeUnits units) {
  return std::string(platform::ml::knownComputeUnitsName(units).value_or("unknown"));
}

}  // namespace vocastrand::tts::supertonic3
