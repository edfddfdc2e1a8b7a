/*
 * Checks the scorer's input and output steps without a model. Encoding turns a context and 2 to 32
 * options into fixed-size id arrays and a mask, cutting texts that are too long and recording that
 * it did so. The output step takes 32 logits and 32 probabilities plus the real option count,
 * validates them, and reduces them to one entry per option with a chosen index. Faults at either
 * step are reported as ZorimatFormsError.
 */
#include "speech/aux/ZorimatFormsManager.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::aux;
using testsupport::thrownBy;

std::vector<std::string> options(std::size_t count) {
  std::vector<std::string> list;
  for (std::size_t i = 0; i < count; ++i) list.push_back("option " + std::to_string(i));
  return list;
}

// The first row breaks two rules at once, an empty context and 40 options, and expects the context
// error; this fixes the order of the checks. With two empty options, the lower index is reported.
TEST(ZorimatFormsTest, RequestsAreCheckedInOrder) {
  struct Case {
    std::string context;
    std::vector<std::string> options;
    ZorimatFormsError expected;
  };
  const std::vector<Case> cases{
      {"", options(40), ZorimatFormsError::emptyContext()},
      {"c", options(1), ZorimatFormsError::invalidOptionCount(1)},
      {"c", options(33), ZorimatFormsError::invalidOptionCount(33)},
      {"c", {"", "b"}, ZorimatFormsError::emptyOption(0)},
      {"c", {"a", "", ""}, ZorimatFormsError::emptyOption(1)},
  };
  for (const Case& c : cases) {
    const auto error = thrownBy<ZorimatFormsError>([&] { ZorimatFormsInput::encode(c.context, c.options); });
    ASSERT_TRUE(error) << c.expected.what();
    EXPECT_EQ(*error, c.expected) << error->what();
  }
  EXPECT_STREQ(ZorimatFormsError::invalidOptionCount(33).what(), "ZORIMAT-FORMS requires 2\u201332 options; received 33.");
  EXPECT_STREQ(ZorimatFormsError::emptyOption(0).what(), "ZORIMAT-FORMS option 0 is empty.");
  EXPECT_STREQ(ZorimatFormsError::emptyContext().what(), "ZORIMAT-FORMS requires a nonempty context.");
  // The limits themselves are valid: 2 and 32 options are encoded, and the last one's mask entry
  // is set.
  EXPECT_EQ(ZorimatFormsInput::encode("c", options(2)).optionMask[1], 1);
  EXPECT_EQ(ZorimatFormsInput::encode("c", options(32)).optionMask[31], 1);
}

TEST(ZorimatFormsTest, TextsBecomeBytesPlusOneCutAtTheLimits) {
  // The three options cover a short text, one byte over the limit of 96, and exactly at it.
  const ZorimatFormsInput a = ZorimatFormsInput::encode("A", {"A", std::string(97, 'b'), std::string(96, 'c')});
  EXPECT_EQ(a.contextIds[0], 66);
  // Adding one to every byte leaves 0 free to mean padding.
  EXPECT_EQ(a.contextIds[1], 0);
  EXPECT_EQ(a.optionIds[0], 66);
  EXPECT_EQ(a.optionIds[1], 0);
  // Options lie in one flat array with 96 places each, so byte j of option i is at i * 96 + j.
  // This is the last place of option 1.
  EXPECT_EQ(a.optionIds[96 + 95], 'b' + 1);
  EXPECT_EQ(a.optionIds[2 * 96 + 95], 'c' + 1);
  EXPECT_EQ(a.truncatedOptionIndices, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(a.optionMask, (std::vector<std::int32_t>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(ZorimatFormsInput::encode(std::string(224, 'x'), options(2)).contextWasTruncated);
  EXPECT_TRUE(ZorimatFormsInput::encode(std::string(225, 'x'), options(2)).contextWasTruncated);

  std::string euros;
  // The limit counts bytes, not characters, so a cut may fall inside a character. 74 whole
  // characters fill places 0 to 221, and two of the last three bytes still fit.
  for (int i = 0; i < 75; ++i) euros += "\u20ac";  // three bytes each: 225 bytes
  const ZorimatFormsInput cut = ZorimatFormsInput::encode(euros, options(2));
  EXPECT_TRUE(cut.contextWasTruncated);
  EXPECT_EQ(cut.contextIds[222], 0xE2 + 1);  // the 75th character's first two bytes
  EXPECT_EQ(cut.contextIds[223], 0x82 + 1);
}

TEST(ZorimatFormsTest, OutputsAreCheckedAndNormalised) {
  std::vector<float> logits(32, 0.0F);
  logits[0] = 2;
  logits[1] = 2;
  logits[2] = 1;
  std::vector<float> raw(32, 0.0F);
  raw[0] = 0.5F;
  raw[1] = 0.3F;
  raw[2] = 0.2F;
  const ZorimatFormsOutput output = ZorimatFormsOutput::make(logits, raw, 3);
  // Options 0 and 1 tie at logit 2, and the earlier one wins.
  EXPECT_EQ(output.selectedIndex, 0);
  ASSERT_EQ(output.probabilities.size(), 3u);
  // This is the softmax of the logits, not the reported 0.5: e^2 / (2 * e^2 + e) = 7.389 / 17.496
  // = 0.4223.
  EXPECT_NEAR(output.probabilities[0], 0.4223, 1e-4);
  EXPECT_NEAR(output.probabilities[1], 0.4223, 1e-4);
  EXPECT_NEAR(output.probabilities[2], 0.1554, 1e-4);
  EXPECT_EQ(output.rawProbabilities, (std::vector<float>{0.5F, 0.3F, 0.2F}));

  // Takes its arguments by value, so each call below can spoil one input while the valid originals
  // stay as they are.
  const auto refused = [&](std::vector<float> l, std::vector<float> p, std::int64_t k) {
    const auto error = thrownBy<ZorimatFormsError>([&] { ZorimatFormsOutput::make(l, p, k); });
    return error ? error->detail() : std::string("none");
  };
  std::vector<float> padded = raw;
  // Slot 3 is beyond the three real options. Even 1e-30 is refused, so the check must not round
  // tiny values to zero.
  padded[3] = 1e-30F;
  EXPECT_EQ(refused(logits, padded, 3), "Padded options received probability mass");
  std::vector<float> infinite = logits;
  // Slot 5 is padding too: the finiteness check must cover the unused slots as well.
  infinite[5] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(refused(infinite, raw, 3), "Model outputs contain a nonfinite value");
  std::vector<float> above = raw;
  above[0] = 1.5F;
  EXPECT_EQ(refused(logits, above, 3), "Probabilities must be between zero and one");
  EXPECT_EQ(refused(std::vector<float>(16, 0.0F), raw, 3), "Unexpected output size");
  // An option count below 2 is reported with the same message as an array of the wrong length.
  EXPECT_EQ(refused(logits, raw, 1), "Unexpected output size");
}

}  // namespace
