// Grammars are built lazily, per language, exactly once. Each test runs in its own process.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "normalization/nemo.h"
#include "normalization/src/fst/languages.hpp"

namespace {

TEST(GrammarStoreTest, JapaneseNeverBuildsAnEnglishGrammar) {
  // The build counters outlast a single call, so the English total is taken first and compared
  // afterwards. The Japanese and Chinese checks use absolute counts, which hold only if nothing
  // earlier in the process used those languages.
  const unsigned english_before = fst::en::CLASSIFY.builds() + fst::en::VERBALIZE.builds() + fst::en::POST.builds();
  char* result = nemo_tn_fst("\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF", "ja");
  ASSERT_NE(result, nullptr);
  nemo_free_string(result);
  EXPECT_EQ(fst::ja::CLASSIFY.builds(), 1u);
  EXPECT_EQ(fst::ja::VERBALIZE.builds(), 1u);
  EXPECT_EQ(fst::en::CLASSIFY.builds() + fst::en::VERBALIZE.builds() + fst::en::POST.builds(), english_before);
  EXPECT_EQ(fst::zh::CLASSIFY.builds(), 0u);
}

TEST(GrammarStoreTest, ConcurrentFirstCallsBuildEachGrammarOnce) {
  std::vector<std::thread> threads;
  // Sized before any thread starts and never resized, so each thread can write its own element
  // without a lock. The index is captured by value because the loop variable changes while threads
  // run.
  std::vector<std::string> results(16);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      // Odd indexes ask for English and even ones for Hindi, so eight threads compete for the
      // first build of each language.
      char* result = nemo_tn_fst("It costs $5 today", i % 2 ? "en" : "hi");
      results[i] = result ? result : "(null)";
      nemo_free_string(result);
    });
  }
  // Joining first makes every write to results visible to the checks below.
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 1; i < results.size(); i += 2) EXPECT_EQ(results[i], "It costs five dollars today");
  for (const fst::LazyGrammar* grammar : {&fst::en::CLASSIFY, &fst::en::VERBALIZE, &fst::en::POST, &fst::hi::CLASSIFY,
                                          &fst::hi::VERBALIZE, &fst::hi::POST}) {
    EXPECT_EQ(grammar->builds(), 1u) << grammar->member();
  }
}

}  // namespace
