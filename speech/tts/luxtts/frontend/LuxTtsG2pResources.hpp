#pragma once
// Where the converter's data bundle "Vocastrand_LuxTtsG2pResources.bundle" is: beside the running
// program, else in <prefix>/share/vocastrand/ of the tree the program is installed in (the program
// in <prefix>/lib/corvane/ or <prefix>/bin/).

#include <filesystem>
#include <optional>

namespace vocastrand::luxtts::LuxTtsG2pResources {

inline constexpr const char* bundleName = "Vocastrand_LuxTtsG2pResources.bundle";
inline constexpr const char* lexiconResource = "luxtts_en_us_lexicon.tsv.zz";
inline constexpr const char* auxResource = "luxtts_en_us_g2p_aux.json";

// The bundle folder for a program at `executable`; none when neither place holds one.
std::optional<std::filesystem::path> bundleFor(const std::filesystem::path& executable);
// The bundle of this process (from /proc/self/exe), looked up once.
const std::optional<std::filesystem::path>& bundle();

}  // namespace vocastrand::luxtts::LuxTtsG2pResources
