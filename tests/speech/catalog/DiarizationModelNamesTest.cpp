/*
 * Fixes the file names, folders and repositories of the diarization and related audio models,
 * since these strings must match the published bundles character for character. Names are
 * assembled from a variant, a precision or step size, and an extension, so the tests walk tables
 * of variants and compare the assembled result. The totals of the required sets are checked too,
 * which exposes a variant that was added or dropped without updating the tables.
 */
#include "speech/catalog/DiarizationModelNames.hpp"

#include <gtest/gtest.h>

namespace vocastrand::catalog {
namespace {

namespace SF = ModelNames::Sortformer;
namespace LS = ModelNames::LSEEND;

struct SortformerRow {
  SF::Variant variant;
  const char* name;
};

// Must stay in the order of SF::allVariants, because the test below pairs the two by index.
const SortformerRow kSortformerRows[] = {
    {SF::Variant::fastV2, "Sortformer_v2"},
    {SF::Variant::fastV2_1, "Sortformer_v2.1"},
    {SF::Variant::balancedV2, "SortformerNvidiaLow_v2"},
    {SF::Variant::balancedV2_1, "SortformerNvidiaLow_v2.1"},
    {SF::Variant::highContextV2, "SortformerNvidiaHigh_v2"},
    {SF::Variant::highContextV2_1, "SortformerNvidiaHigh_v2.1"},
    {SF::Variant::efficientV2_1, "SortformerEfficient_v2.1"},
};

TEST(SortformerNamesTest, EachVariantHasItsBundles) {
  // Stops the test on a mismatch; the loop would otherwise read past the end of the shorter table.
  ASSERT_EQ(std::size(kSortformerRows), SF::allVariants.size());
  for (std::size_t i = 0; i < SF::allVariants.size(); ++i) {
    const SortformerRow& row = kSortformerRows[i];
    ASSERT_EQ(SF::allVariants[i], row.variant);
    EXPECT_EQ(SF::name(row.variant), row.name);
    // Without an explicit precision the file name points into the fp16 folder.
    EXPECT_EQ(SF::fileName(row.variant), std::string("v3/fp16/") + row.name + ".mlmodelc");
    // Precision changes the folder alone; the bundle's own name is the same in v3/fp16 and
    // v3/palettized.
    EXPECT_EQ(SF::bundle(row.variant, SF::ModelPrecision::palettized), std::string("v3/palettized/") + row.name + ".mlmodelc");
  }
  EXPECT_EQ(SF::defaultBundle, SF::bundle(SF::defaultVariant));
  // The offline bundle follows the same folder scheme but is not one of the variants in the table.
  EXPECT_EQ(SF::offlineBundle(SF::ModelPrecision::palettized), "v3/palettized/SortformerOffline_v2.1.mlmodelc");
  EXPECT_EQ(SF::requiredModels().size(), 7u);
  EXPECT_EQ(SF::requiredModels().count("v3/fp16/SortformerEfficient_v2.1.mlmodelc"), 1u);
}

TEST(SortformerNamesTest, PrecisionRawValuesAndFolders) {
  EXPECT_EQ(fromRawValue<SF::ModelPrecision>(std::string_view("palettized")), SF::ModelPrecision::palettized);
  // Raw values are matched with regard to case, so "FP16" is unknown although "fp16" names a
  // folder.
  EXPECT_EQ(fromRawValue<SF::ModelPrecision>(std::string_view("FP16")), std::nullopt);
  EXPECT_EQ(SF::subdirectory(SF::ModelPrecision::fp16), "v3/fp16");
  EXPECT_EQ(SF::subdirectory(SF::ModelPrecision::palettized), "v3/palettized");
  EXPECT_EQ(allCases<SF::ModelPrecision>().size(), 2u);
}

TEST(LSEENDNamesTest, VariantsAndStepsNameTheirBundles) {
  struct Row {
    LS::Variant variant;
    const char* name;
    Repo repo;
  };
  // The short names cannot be derived from the enumerators: callhome becomes "ch" and dihard2
  // becomes "dih2". The table spells them out for that reason.
  const Row rows[] = {{LS::Variant::ami, "ls_eend_ami", Repo::lseendAmi},
                      {LS::Variant::callhome, "ls_eend_ch", Repo::lseendCallHome},
                      {LS::Variant::dihard2, "ls_eend_dih2", Repo::lseendDihard2},
                      {LS::Variant::dihard3, "ls_eend_dih3", Repo::lseendDihard3}};
  for (const Row& row : rows) {
    EXPECT_EQ(LS::name(row.variant), row.name);
    EXPECT_EQ(LS::description(row.variant), row.name);
    EXPECT_EQ(LS::repo(row.variant), row.repo);
  }
  // The step appears twice, as the folder and as the suffix of the name: 200ms/ + ls_eend_ch +
  // _200ms + .mlmodelc.
  EXPECT_EQ(LS::fileName(LS::Variant::callhome, LS::StepSize::step200ms), "200ms/ls_eend_ch_200ms.mlmodelc");
  EXPECT_EQ(LS::fileName(LS::Variant::dihard2, LS::StepSize::step300ms), "300ms/ls_eend_dih2_300ms.mlmodelc");
  EXPECT_EQ(LS::name(LS::Variant::ami, LS::StepSize::step100ms), "ls_eend_ami_100ms");
  // The default is the dihard3 variant at 100 ms. Bundles come back as a list, here with a single
  // path.
  EXPECT_EQ(LS::defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
  EXPECT_EQ(LS::bundle(LS::Variant::ami, LS::StepSize::step500ms), std::vector<std::string>{"500ms/ls_eend_ami_500ms.mlmodelc"});
  // 4 variants times 5 step sizes make 20 files.
  EXPECT_EQ(LS::requiredModels().size(), 20u);
  EXPECT_EQ(LS::requiredModels().count("100ms/ls_eend_ami_100ms.mlmodelc"), 1u);
}

TEST(LSEENDNamesTest, StepSizesFromOneToFive) {
  // Raw values run from 1, so 0 is invalid and not the first step; 6 and -1 test beyond both ends.
  for (int raw : {0, 6, -1}) EXPECT_EQ(fromRawValue<LS::StepSize>(raw), std::nullopt) << raw;
  EXPECT_EQ(fromRawValue<LS::StepSize>(5), LS::StepSize::step500ms);
  const char* texts[] = {"100ms", "200ms", "300ms", "400ms", "500ms"};
  const auto steps = allCases<LS::StepSize>();
  ASSERT_EQ(steps.size(), 5u);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Index, raw value and text move together: index 1 has raw value 2 and the text "200ms".
    EXPECT_EQ(rawValue(steps[i]), static_cast<int>(i) + 1);
    EXPECT_EQ(LS::description(steps[i]), texts[i]);
  }
}

TEST(AuxiliaryModelNamesTest, LocalVqeFilesAndKeys) {
  struct Row {
    LocalVqeVariant variant;
    LocalVqeChunk chunk;
    const char* file;
    const char* key;
  };
  // The number before "M" changes with the version, so "1.3" occurs in the names of both:
  // v1.3-4.8M and v1.2-1.3M. Matching on that fragment alone would confuse them.
  const Row rows[] = {
      {LocalVqeVariant::v13, LocalVqeChunk::realtime16ms, "localvqe-v1.3-4.8M-16ms.mlmodelc", "v1.3-16ms"},
      {LocalVqeVariant::v13, LocalVqeChunk::batch256ms, "localvqe-v1.3-4.8M-256ms.mlmodelc", "v1.3-256ms"},
      {LocalVqeVariant::v12, LocalVqeChunk::realtime16ms, "localvqe-v1.2-1.3M-16ms.mlmodelc", "v1.2-16ms"},
      {LocalVqeVariant::v12, LocalVqeChunk::batch256ms, "localvqe-v1.2-1.3M-256ms.mlmodelc", "v1.2-256ms"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ModelNames::LocalVQE::modelFile(row.variant, row.chunk), row.file);
    EXPECT_EQ(ModelNames::LocalVQE::variantKey(row.variant, row.chunk), row.key);
    // The key made from variant and chunk is what requiredModels() accepts, and it selects exactly
    // one file.
    EXPECT_EQ(ModelNames::LocalVQE::requiredModels(row.key), FileSet{row.file});
    EXPECT_EQ(ModelNames::LocalVQE::allModels().count(row.file), 1u);
  }
  // Two versions times two chunk sizes; together with the membership checks in the loop this rules
  // out extra entries.
  EXPECT_EQ(ModelNames::LocalVQE::allModels().size(), 4u);
}

TEST(AuxiliaryModelNamesTest, SmallFamiliesAndOfflineDiarizer) {
  // Path and file are equal, so the segmentation model sits at the top of its repository, not in a
  // subfolder.
  EXPECT_EQ(ModelNames::OfflineDiarizer::segmentationPath, ModelNames::OfflineDiarizer::segmentationFile);
  EXPECT_EQ(ModelNames::OfflineDiarizer::pldaRhoPath, "PldaRho.mlmodelc");
  // These assets are raw .bin files, unlike the compiled model folders expected in the sets below.
  EXPECT_EQ(ModelNames::Nemotron3::requiredAssets(), (FileSet{"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}));
  EXPECT_EQ(ModelNames::CampPlus::requiredModels(), (FileSet{"CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"}));
  EXPECT_EQ(ModelNames::FsmnVad::requiredModels(), (FileSet{"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"}));
  EXPECT_EQ(ModelNames::Diarizer::requiredModels(), (FileSet{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
}

}  // namespace
}  // namespace vocastrand::catalog
