// Custom rules read, added, replaced, removed and counted from many threads at once; built under
// ThreadSanitizer, so any unguarded access fails the program.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "normalization/src/custom_rules.hpp"

namespace {

// Four writers and four readers work on the one store at once, while a stable rule stays in place
// throughout. The threads only add up wrong readings in an atomic counter, and the main thread
// checks it after joining them all. The final count is taken then too, when no writer can still
// change it.
TEST(CustomRulesThreads, ReadersAndWritersAtOnceSeeOnlyWholeRules) {
  custom_rules::clear_rules();
  custom_rules::add_rule("Stable Phrase", "stable");
  constexpr int kWriters = 4;
  constexpr int kReaders = 4;
  constexpr int kRounds = 400;
  std::atomic<int> wrongReadings{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([w] {
      for (int i = 0; i < kRounds; ++i) {
        // The writer's number is part of the key, so no two writers touch the same rule and each
        // owns 16 slots.
        const std::string spoken = "phrase " + std::to_string(w) + " " + std::to_string(i % 16);
        custom_rules::add_rule(spoken, "w" + std::to_string(w) + "-" + std::to_string(i % 16));
        if (i % 3 == 0) custom_rules::remove_rule(spoken);
        if (i % 97 == 0) custom_rules::add_rule("PHRASE " + std::to_string(w) + " 0", "w" + std::to_string(w) + "-0");
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([r, &wrongReadings] {
      for (int i = 0; i < kRounds; ++i) {
        const int writer = (r + i) % kWriters;
        const int slot = i % 16;
        const auto reading = custom_rules::parse("  Phrase " + std::to_string(writer) + " " + std::to_string(slot));
        // No reading is fine, since the writer may have just removed the rule; a reading must
        // carry the numbers of its own key.
        if (reading && *reading != "w" + std::to_string(writer) + "-" + std::to_string(slot)) ++wrongReadings;
        if (custom_rules::parse("stable phrase") != std::optional<std::string>("stable")) ++wrongReadings;
        if (custom_rules::rule_count() < 1) ++wrongReadings;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrongReadings.load(), 0);
  EXPECT_GE(custom_rules::rule_count(), 1u);
  // At most the stable rule and 4 * 16 slots remain, 65 in all.
  EXPECT_LE(custom_rules::rule_count(), 1u + kWriters * 16);
  custom_rules::clear_rules();
  EXPECT_EQ(custom_rules::rule_count(), 0u);
}

}  // namespace
