#include <gtest/gtest.h>

#include <string>

#include "platform/core/JsonNesting.hpp"

namespace platform {
namespace {

TEST(JsonNestingTest, CountsOpenArraysAndObjectsOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t most;
    bool within;
  };
  const Case cases[] = {
      {"", 0, true},
      {"42", 0, true},
      {R"("[[[{{{")", 0, true},  // brackets inside a string
      {"[]", 0, false},
      {"[]", 1, true},
      {R"({"a":[1,{"b":[]}]})", 4, true},
      {R"({"a":[1,{"b":[]}]})", 3, false},
      {"[[]][[]][[]]", 2, true},  // siblings do not add up
      {R"(["\"[[[", "\\", [[]]])", 3, true},    // an escaped quote does not end the string
      {R"(["\\"[[[]]]])", 3, false},             // an escaped backslash does: the brackets count
      {"]]]]][[", 2, true},                      // stray closers never let more openers in
      {"]]]]][[[", 2, false},
      {std::string(1000, '[') + std::string(1000, ']'), 1000, true},
      {std::string(1000, '[') + std::string(1000, ']'), 999, false},
      {std::string(8 << 20, '['), 64, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonNestsWithin(c.text, c.most), c.within) << c.text.substr(0, 40) << " within " << c.most;
  }
}

}  // namespace
}  // namespace platform
