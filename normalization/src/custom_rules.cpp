#include "normalization/src/custom_rules.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "normalization/src/itn/en/text.hpp"

namespace custom_rules {

namespace {

struct Rules {
  std::shared_mutex lock;
  // Written form by spoken key: adding, removing and finding a rule take constant time however
  // many rules there are.
  std::unordered_map<std::string, std::string> written_by_key;
};

Rules& rules() {
  static Rules instance;
  return instance;
}

// Lower case, then composed form, so that a key typed with combining marks and one recognised
// with precomposed letters are the same key.
std::string keyOf(std::string_view text) {
  const std::string lowered = itn::en::text::lower(text);
  bool ascii = true;
  for (const char c : lowered) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return lowered;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) std::abort();
  const icu::UnicodeString composed =
      nfc->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(lowered.data(), static_cast<int32_t>(lowered.size()))), status);
  if (U_FAILURE(status)) std::abort();
  std::string out;
  composed.toUTF8String(out);
  return out;
}

}  // namespace

void add_rule(std::string_view spoken, std::string_view written) {
  std::string key = keyOf(spoken);
  Rules& r = rules();
  std::unique_lock guard(r.lock);
  r.written_by_key.insert_or_assign(std::move(key), std::string(written));
}

bool remove_rule(std::string_view spoken) {
  const std::string key = keyOf(spoken);
  Rules& r = rules();
  std::unique_lock guard(r.lock);
  return r.written_by_key.erase(key) > 0;
}

void clear_rules() {
  Rules& r = rules();
  std::unique_lock guard(r.lock);
  r.written_by_key.clear();
}

std::size_t rule_count() {
  Rules& r = rules();
  std::shared_lock guard(r.lock);
  return r.written_by_key.size();
}

std::optional<std::string> parse(std::string_view text) {
  const std::string lowered = keyOf(text);
  const std::string_view candidate = itn::en::text::trim(lowered);
  Rules& r = rules();
  std::shared_lock guard(r.lock);
  const auto found = r.written_by_key.find(std::string(candidate));
  if (found == r.written_by_key.end()) return std::nullopt;
  return found->second;
}

}  // namespace custom_rules
