// The embedded grammars: each one is inflated and parsed on first use, once, and then shared
// read-only by every thread until the process ends.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "normalization/src/fst/engine.hpp"

namespace fst {

// The gzip member embedded under this file name (for example "en_classify.fst"); empty when the
// library carries no such member.
std::string_view embedded_member(std::string_view name);
// The file names of every embedded member, in build order.
std::vector<std::string_view> embedded_member_names();

class LazyGrammar {
 public:
  explicit LazyGrammar(const char* member) : member_(member) {}
  LazyGrammar(const LazyGrammar&) = delete;
  LazyGrammar& operator=(const LazyGrammar&) = delete;

  // The grammar, built on the first call; concurrent first callers wait for the one builder.
  const engine::Grammar& get();

  const char* member() const { return member_; }
  // How many times this grammar was built (0 or 1).
  unsigned builds() const { return builds_.load(); }

 private:
  const char* member_;
  std::once_flag once_;
  const engine::Grammar* grammar_ = nullptr;
  std::atomic<unsigned> builds_{0};
};

// The grammars of one language and how their pieces are joined.
struct Language {
  const char* code;
  LazyGrammar* classify;
  LazyGrammar* verbalize;
  LazyGrammar* post;  // null: the language has no POST grammar
  const char* separator;
  // Lines may be cut after sentence ends (no token of the language's grammars reads across one).
  bool cut_sentences = false;
};

// Builds the language's grammars if needed, in the order CLASSIFY, VERBALIZE, POST, then runs the
// tag driver on the untrimmed text.
std::string normalize_with(Language& language, std::string_view text);

// The language of a code ("de", "en", "es", "fr", "hi", "ja", "zh", byte for byte); null otherwise.
Language* find_language(std::string_view code);

}  // namespace fst
