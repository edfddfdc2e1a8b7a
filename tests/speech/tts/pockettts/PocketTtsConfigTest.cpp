/*
 * Pins the fixed tables and texts of the PocketTTS configuration: language and placement names,
 * compute-unit defaults, labels, error messages and model constants. The tests call the lookups
 * directly with literal expectations and share no state, so they can run in any order. Several of
 * these strings are looked up by exact match or used as folder names, so a changed spelling is a
 * change in behaviour.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "speech/tts/pockettts/PocketTtsConfig.hpp"

namespace {

using namespace vocastrand::tts;
using namespace vocastrand::tts::pockettts;
using vocastrand::catalog::allCases;
using vocastrand::catalog::fromRawValue;
using vocastrand::catalog::rawValue;
using CU = ComputeUnits;

TEST(PocketTtsConfigTest, LanguagesHaveRawValuesFoldersAndDepthInOrder) {
  struct Row {
    PocketTtsLanguage language;
    std::string_view raw;
    int layers;
  };
  // The rows stand in the order in which allCases() lists the languages, because the loop pairs
  // them by index. A language added to the enum needs a row at the same position and a new count
  // below.
  const Row rows[] = {{PocketTtsLanguage::english, "english", 6},         {PocketTtsLanguage::french24L, "french_24l", 24},
                      {PocketTtsLanguage::german, "german", 6},           {PocketTtsLanguage::german24L, "german_24l", 24},
                      {PocketTtsLanguage::italian, "italian", 6},         {PocketTtsLanguage::italian24L, "italian_24l", 24},
                      {PocketTtsLanguage::portuguese, "portuguese", 6},   {PocketTtsLanguage::portuguese24L, "portuguese_24l", 24},
                      {PocketTtsLanguage::spanish, "spanish", 6},         {PocketTtsLanguage::spanish24L, "spanish_24l", 24}};
  const auto cases = allCases<PocketTtsLanguage>();
  // The count is asserted so that a longer list stops here instead of indexing past the end of
  // rows.
  ASSERT_EQ(cases.size(), 10u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i], rows[i].language);
    EXPECT_EQ(rawValue(rows[i].language), rows[i].raw);
    EXPECT_EQ(repoSubdirectory(rows[i].language), "v2.1/" + std::string(rows[i].raw));
    EXPECT_EQ(transformerLayers(rows[i].language), rows[i].layers);
    EXPECT_EQ(fromRawValue<PocketTtsLanguage>(rows[i].raw), rows[i].language);
  }
  // French exists only as french_24l, so the bare name finds nothing. Lookup is also
  // case-sensitive and does not trim spaces.
  EXPECT_FALSE(fromRawValue<PocketTtsLanguage>(std::string_view("french")));
  EXPECT_FALSE(fromRawValue<PocketTtsLanguage>(std::string_view("English")));
  EXPECT_FALSE(fromRawValue<PocketTtsLanguage>(std::string_view(" english")));
}

TEST(PocketTtsConfigTest, PlacementRawValuesMatchExactly) {
  EXPECT_EQ(fromRawValue<PocketTtsModelPlacement>(std::string_view("ane-state")), PocketTtsModelPlacement::aneState);
  EXPECT_EQ(fromRawValue<PocketTtsModelPlacement>(std::string_view("gpu")), PocketTtsModelPlacement::gpu);
  EXPECT_EQ(fromRawValue<PocketTtsModelPlacement>(std::string_view("ane")), PocketTtsModelPlacement::ane);
  // The lookup goes by the hyphenated raw value; the enumerator's own spelling is not accepted.
  EXPECT_FALSE(fromRawValue<PocketTtsModelPlacement>(std::string_view("aneState")));
  EXPECT_EQ(rawValue(PocketTtsModelPlacement::aneState), "ane-state");
}

TEST(PocketTtsConfigTest, ComputeUnitsResolvePresentFieldsOverPlacementDefaults) {
  using R = PocketTtsComputeUnits::Resolved;
  // With no field set, resolved() fills in all four units from the placement. Only the second
  // depends on it: ane asks for cpuAndNeuralEngine where the other two placements take all. The
  // fourth defaults to cpuOnly throughout.
  const PocketTtsComputeUnits none = PocketTtsComputeUnits::defaultUnits();
  EXPECT_EQ(none.resolved(PocketTtsModelPlacement::ane), (R{CU::all, CU::cpuAndNeuralEngine, CU::all, CU::cpuOnly}));
  EXPECT_EQ(none.resolved(PocketTtsModelPlacement::aneState), (R{CU::all, CU::all, CU::all, CU::cpuOnly}));
  EXPECT_EQ(none.resolved(PocketTtsModelPlacement::gpu), (R{CU::all, CU::all, CU::all, CU::cpuOnly}));
  // Units that are present win over the placement, so the second becomes cpuAndGPU even under ane.
  // The fourth is cpuOnly here as well.
  EXPECT_EQ(PocketTtsComputeUnits::avoidNeuralEngine().resolved(PocketTtsModelPlacement::ane),
            (R{CU::cpuAndGPU, CU::cpuAndGPU, CU::cpuAndGPU, CU::cpuOnly}));
  // mimiEncoder is checked on its own because the four resolved units do not include it.
  EXPECT_EQ(PocketTtsComputeUnits::avoidNeuralEngine().mimiEncoder, CU::cpuAndGPU);
  const auto uniform = PocketTtsComputeUnits::uniform(CU::cpuOnly);
  EXPECT_EQ(uniform.resolved(PocketTtsModelPlacement::ane), (R{CU::cpuOnly, CU::cpuOnly, CU::cpuOnly, CU::cpuOnly}));
  EXPECT_EQ(uniform.mimiEncoder, CU::cpuOnly);

  PocketTtsComputeUnits onlyEncoder;
  onlyEncoder.mimiEncoder = CU::cpuOnly;
  EXPECT_NE(onlyEncoder, none);
  // Four entries go in but two are equal, none and defaultUnits(), so three remain. Setting
  // mimiEncoder alone must make a separate entry, so equality has to take that field into account,
  // and equal values must hash alike.
  std::unordered_set<PocketTtsComputeUnits> set{none, onlyEncoder, PocketTtsComputeUnits::avoidNeuralEngine(),
                                                PocketTtsComputeUnits::defaultUnits()};
  EXPECT_EQ(set.size(), 3u);
}

TEST(PocketTtsConfigTest, LabelsNameComputeUnits) {
  EXPECT_EQ(pocketTtsLabel(CU::cpuOnly), "cpuOnly");
  EXPECT_EQ(pocketTtsLabel(CU::cpuAndGPU), "cpuAndGPU");
  EXPECT_EQ(pocketTtsLabel(CU::all), "all");
  EXPECT_EQ(pocketTtsLabel(CU::cpuAndNeuralEngine), "cpuAndNeuralEngine");
  // A value outside the enumerators must still give a printable label that carries its number.
  EXPECT_EQ(pocketTtsLabel(static_cast<CU>(7)), "unknown(7)");
}

TEST(PocketTtsConfigTest, ErrorsDescribeThemselves) {
  EXPECT_STREQ(PocketTTSError::downloadFailed("x").what(), "Download failed: x");
  EXPECT_STREQ(PocketTTSError::corruptedModel("m").what(), "Model m is corrupted");
  // The name is inserted as it is, so an empty one leaves two spaces in a row.
  EXPECT_STREQ(PocketTTSError::modelNotFound("").what(), "Model  not found");
  EXPECT_STREQ(PocketTTSError::processingFailed("p").what(), "Processing failed: p");
  EXPECT_EQ(PocketTTSError::modelNotFound("").kind(), PocketTTSErrorKind::modelNotFound);
  // textForm() gives the case name with its quoted argument, unlike what(), which gives the
  // sentence for people.
  EXPECT_EQ(PocketTTSError::processingFailed("p").textForm(), "processingFailed(\"p\")");
}

TEST(PocketTtsConfigTest, ConstantsHoldTheModelsFixedValues) {
  // This ties the two constants together at 12.5 frames per second. The multiplication comes first
  // because 25 / 2 alone would be cut to 12 in integers: 1920 × 25 / 2 = 24000.
  EXPECT_EQ(PocketTtsConstants::samplesPerFrame * 25 / 2, PocketTtsConstants::audioSampleRate);
  EXPECT_EQ(PocketTtsConstants::kvCacheMaxLen, 512);
  EXPECT_EQ(PocketTtsConstants::vocabSize, 4001);
  EXPECT_EQ(PocketTtsConstants::defaultVoice, "alba");
  EXPECT_FLOAT_EQ(PocketTtsConstants::eosThreshold, -4.0f);
}

}  // namespace
