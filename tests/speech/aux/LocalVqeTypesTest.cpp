/*
 * Pins down the fixed values behind the enhancer's configuration: the text forms of variant and
 * chunk, the block sizes derived from a chunk, the model file a pair selects and the wording of
 * the errors. Model lookup and callers depend on these strings and numbers, so a change here is a
 * change of contract.
 */
#include "speech/aux/LocalVqeTypes.hpp"

#include <gtest/gtest.h>

#include "speech/catalog/DiarizationModelNames.hpp"

namespace {

using namespace vocastrand::aux;
using vocastrand::catalog::allCases;
using vocastrand::catalog::fromRawValue;
using vocastrand::catalog::rawValue;
namespace LocalVQE = vocastrand::catalog::ModelNames::LocalVQE;

TEST(LocalVqeTypesTest, VariantsAndChunksByRawValue) {
  EXPECT_EQ(fromRawValue<LocalVqeVariant>(std::string_view("v1.3")), LocalVqeVariant::v13);
  EXPECT_EQ(fromRawValue<LocalVqeVariant>(std::string_view("v1.2")), LocalVqeVariant::v12);
  // Parsing needs the exact text: a missing "v", a capital letter or a missing unit gives no value
  // instead of a near match.
  EXPECT_FALSE(fromRawValue<LocalVqeVariant>(std::string_view("1.3")));
  EXPECT_FALSE(fromRawValue<LocalVqeVariant>(std::string_view("V1.3")));
  EXPECT_EQ(fromRawValue<LocalVqeChunk>(std::string_view("256ms")), LocalVqeChunk::batch256ms);
  EXPECT_EQ(fromRawValue<LocalVqeChunk>(std::string_view("16ms")), LocalVqeChunk::realtime16ms);
  EXPECT_FALSE(fromRawValue<LocalVqeChunk>(std::string_view("256")));
  // The order of the cases is part of the check, not just their presence.
  EXPECT_EQ(allCases<LocalVqeVariant>(), (std::array{LocalVqeVariant::v13, LocalVqeVariant::v12}));
  EXPECT_EQ(allCases<LocalVqeChunk>(), (std::array{LocalVqeChunk::realtime16ms, LocalVqeChunk::batch256ms}));
  EXPECT_EQ(rawValue(LocalVqeChunk::batch256ms), "256ms");

  // At 16 kHz, 256 samples last 16 ms and 4096 last 256 ms. A frame is 256 samples, so the larger
  // chunk holds 4096 / 256 = 16 of them.
  EXPECT_EQ(samplesPerCall(LocalVqeChunk::realtime16ms), 256);
  EXPECT_EQ(framesPerCall(LocalVqeChunk::realtime16ms), 1);
  EXPECT_EQ(samplesPerCall(LocalVqeChunk::batch256ms), 4096);
  EXPECT_EQ(framesPerCall(LocalVqeChunk::batch256ms), 16);
}

TEST(LocalVqeTypesTest, DefaultConfigurationSelectsTheLargeBatchModel) {
  const LocalVqeConfig config = LocalVqeConfig::defaultConfig();
  EXPECT_EQ(config.variant, LocalVqeVariant::v13);
  EXPECT_EQ(config.chunk, LocalVqeChunk::batch256ms);
  EXPECT_EQ(config.computeUnits, platform::ml::MLComputeUnits::cpuOnly);
  // The size in the name follows the variant: v1.3 brings 4.8M and v1.2 brings 1.3M.
  EXPECT_EQ(LocalVQE::modelFile(config.variant, config.chunk), "localvqe-v1.3-4.8M-256ms.mlmodelc");
  EXPECT_EQ(LocalVQE::variantKey(config.variant, config.chunk), "v1.3-256ms");
  EXPECT_EQ(LocalVQE::modelFile(LocalVqeVariant::v12, LocalVqeChunk::realtime16ms), "localvqe-v1.2-1.3M-16ms.mlmodelc");
}

TEST(LocalVqeTypesTest, ErrorDescriptions) {
  // The microphone count comes first; two different numbers would reveal swapped arguments.
  const LocalVqeError mismatch = LocalVqeError::lengthMismatch(4096, 4000);
  EXPECT_STREQ(mismatch.what(), "LocalVQE mic (4096) and reference (4000) sample counts differ");
  EXPECT_EQ(mismatch.kind(), LocalVqeErrorKind::lengthMismatch);
  EXPECT_EQ(mismatch.textForm(), "lengthMismatch(mic: 4096, reference: 4000)");
  // An empty detail leaves the prefix with its trailing space.
  EXPECT_STREQ(LocalVqeError::modelLoadingFailed("").what(), "Failed to load LocalVQE model: ");
  EXPECT_STREQ(LocalVqeError::modelProcessingFailed("missing 'enhanced' output").what(),
               "LocalVQE processing failed: missing 'enhanced' output");
  EXPECT_STREQ(LocalVqeError::notInitialized().what(), "LocalVQE not initialized");
}

}  // namespace
