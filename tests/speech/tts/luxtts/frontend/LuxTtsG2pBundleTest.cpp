#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "speech/tts/luxtts/frontend/LuxTtsG2p.hpp"
#include "speech/tts/luxtts/frontend/LuxTtsG2pResources.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
namespace resources = vocastrand::luxtts::LuxTtsG2pResources;
using vocastrand::luxtts::LuxTtsG2p;

// The bundle the build made beside the test programs, read through the default constructor.
const LuxTtsG2p& bundled() {
  static const LuxTtsG2p g2p;
  return g2p;
}

TEST(LuxTtsG2pBundleTest, TheBuildTreeBundleIsFoundBesideTheProgram) {
  const auto& bundle = resources::bundle();
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->filename(), "Vocastrand_LuxTtsG2pResources.bundle");
  EXPECT_EQ(fs::canonical(bundle->parent_path()), fs::canonical(fs::read_symlink("/proc/self/exe").parent_path()));
  EXPECT_GT(bundled().entries().size(), 120000u);
  EXPECT_EQ(bundled().letters().size(), 26u);
}

TEST(LuxTtsG2pBundleTest, TheBundledDataUsesTheSymbolsTheRulesLookFor) {
  // The lexicon writes R as "ɹ", flaps T between a vowel and an unstressed vowel, marks the
  // stressed vowel with "ˈ", gives "to" its reduced form where no stress follows; the aux file supplies homographs.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hello world.", "həlˈoʊ wˈɜːld."},
      {"Better water, 2 cars!", "bˈɛɾɚ wˈɔːɾɚ, tˈuː kˈɑːɹz!"},
      {"I have read it", "ˈaɪ hˈæv ɹˈɛd ɪt"},
      {"I will read it", "ˈaɪ wɪl ɹˈiːd ɪt"},
      {"go to a party", "ɡˈoʊ tˈuː ə pˈɑːɹɾi"},
      {"go to a", "ɡˈoʊ tə ə"},
      {"NASA and XYZ", "nˈæsə ənd ˌɛkswˌaɪzˈiː"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(bundled().phonemize(text), expected) << text;
}

struct InstalledTree {
  testsupport::TempDir dir{"luxtts-installed"};
  fs::path server() const { return dir / "prefix/lib/corvane/corvane-rivaru"; }
  void placeBundle(const fs::path& folder) const {
    dir.write((folder / resources::bundleName / resources::lexiconResource).lexically_relative(dir.path()), "x");
  }
};

TEST(LuxTtsG2pBundleTest, AnInstalledServerFindsTheBundleBesideItOrInTheSharedFolder) {
  InstalledTree beside;
  beside.placeBundle(beside.server().parent_path());
  EXPECT_EQ(resources::bundleFor(beside.server()), beside.server().parent_path() / resources::bundleName);

  InstalledTree shared;
  shared.placeBundle(shared.dir / "prefix/share/vocastrand");
  EXPECT_EQ(resources::bundleFor(shared.server()), shared.dir / "prefix/share/vocastrand" / resources::bundleName);

  InstalledTree none;
  EXPECT_EQ(resources::bundleFor(none.server()), std::nullopt);
}

}  // namespace
