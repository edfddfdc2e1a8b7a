/*
 * Checks how TextForm renders a case name with labelled values, quoting and escaping text fields
 * but leaving numbers bare.
 */
#include "speech/foundation/TypedError.hpp"

#include <gtest/gtest.h>

namespace vocastrand {
namespace {

TEST(TextFormTest, RendersCaseNamesWithLabelledValues) {
  EXPECT_EQ(TextForm("invalidResponse").str(), "invalidResponse");
  // A whole double keeps its decimal, 120.0, while the integer 429 below does not.
  EXPECT_EQ(TextForm("stalled").field("path", "a/b.bin").number("window", 120.0).str(),
            "stalled(path: \"a/b.bin\", window: 120.0)");
  EXPECT_EQ(TextForm("rateLimited").number("statusCode", 429).field("message", "say \"hi\"").str(),
            "rateLimited(statusCode: 429, message: \"say \\\"hi\\\"\")");
  EXPECT_EQ(TextForm("x").number("v", 0.1).number("w", 1e-7).str(), "x(v: 0.1, w: 1e-07)");
}

}  // namespace
}  // namespace vocastrand
