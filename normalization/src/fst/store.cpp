/*
 * Builds grammars on demand and maps language codes to them. A caller gets a row from
 * find_language and passes it to normalize_with, which fetches that row's grammars and hands them
 * to the driver with the row's joining rules.
 */
#include "normalization/src/fst/store.hpp"

#include "normalization/src/fst/driver.hpp"
#include "normalization/src/fst/languages.hpp"

namespace fst {

const engine::Grammar& LazyGrammar::get() {
  // If loading throws, the flag stays unset, so the next caller tries the build again.
  std::call_once(once_, [this] {
    // Lives until the process ends; nothing ever frees a grammar.
    grammar_ = new engine::Grammar(load_gz(embedded_member(member_)));
    builds_.fetch_add(1);
  });
  return *grammar_;
}

std::string normalize_with(Language& language, std::string_view text) {
  const engine::Grammar& classify = language.classify->get();
  const engine::Grammar& verbalize = language.verbalize->get();
  const engine::Grammar* post = language.post ? &language.post->get() : nullptr;
  return driver::normalize_lines(classify, verbalize, post, text, language.separator, language.cut_sentences);
}

Language* find_language(std::string_view code) {
  // The rows hold only addresses, so a lookup builds no grammar. Rows that leave out the last
  // field do not cut sentences.
  static Language languages[] = {
      {"de", &de::CLASSIFY, &de::VERBALIZE, nullptr, " "},
      {"en", &en::CLASSIFY, &en::VERBALIZE, &en::POST, " ", true},
      {"es", &es::CLASSIFY, &es::VERBALIZE, nullptr, " "},
      {"fr", &fr::CLASSIFY, &fr::VERBALIZE, nullptr, " "},
      {"hi", &hi::CLASSIFY, &hi::VERBALIZE, &hi::POST, " "},
      {"ja", &ja::CLASSIFY, &ja::VERBALIZE, nullptr, ""},
      {"zh", &zh::CLASSIFY, &zh::VERBALIZE, nullptr, ""},
  };
  for (Language& language : languages) {
    if (code == language.code) return &language;
  }
  return nullptr;
}

}  // namespace fst
