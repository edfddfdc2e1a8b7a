#pragma once
// The layout of a voice folder as voice.sh and `make run` look for one (manifest.json beside
// base/, fast/ and decoder/), for tests whose stand-in speech server reads none of it.

#include <filesystem>
#include <fstream>

namespace testsupport {

inline void layOutVoiceFolder(const std::filesystem::path& folder) {
  for (const char* part : {"base", "fast", "decoder"}) std::filesystem::create_directories(folder / part);
  std::ofstream(folder / "manifest.json") << "{}";
}

}  // namespace testsupport
