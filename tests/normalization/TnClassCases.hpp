// Table rows for the English written-to-spoken class tests: an input and the expected reading,
// or nothing when the class must decline.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tn_test {

struct ClassCase {
  std::string input;
  std::optional<std::string> expected;
};

inline void PrintTo(const ClassCase& c, std::ostream* os) {
  *os << '"' << c.input << "\" -> " << (c.expected ? '"' + *c.expected + '"' : std::string("(declines)"));
}

inline constexpr std::nullopt_t kDeclines = std::nullopt;

using ClassParser = std::optional<std::string> (*)(std::string_view);

// A parameterised suite whose every row checks one class parser.
#define TN_CLASS_TABLE(Suite, parser, ...)                                                   \
  class Suite : public ::testing::TestWithParam<::tn_test::ClassCase> {};                    \
  TEST_P(Suite, ReadsAsTabled) {                                                              \
    const ::tn_test::ClassCase& row = GetParam();                                             \
    EXPECT_EQ(parser(row.input), row.expected) << "input: \"" << row.input << '"';            \
  }                                                                                           \
  INSTANTIATE_TEST_SUITE_P(Table, Suite, ::testing::ValuesIn(std::vector<::tn_test::ClassCase>{__VA_ARGS__}))

}  // namespace tn_test
