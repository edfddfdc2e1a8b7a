#pragma once
// The layout of a voice folder as voice.sh and `make run` look for one (manifest.json beside
// base/, fast/ and decoder/, listing each file of the voice with its size), for tests whose
// stand-in speech server reads none of it.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

// The files layOutVoiceFolder writes and its manifest lists, with their content.
struct VoiceFolderFile {
  const char* path;
  const char* content;
};
inline const std::vector<VoiceFolderFile>& voiceFolderFiles() {
  static const std::vector<VoiceFolderFile> files = {
      {"fast/RivaruFast.mlpackage/Manifest.json", "{\"fast\": 1}"},
      {"decoder/RivaruDecoder.mlpackage/Manifest.json", "{\"decoder\": 1}"},
      {"vocab.json", "{\"a\": 1, \"b\": 2}"},
      {"voices/af_heart.bin", "heart voice"},
  };
  return files;
}

inline void layOutVoiceFolder(const std::filesystem::path& folder) {
  for (const char* part : {"base", "fast", "decoder"}) std::filesystem::create_directories(folder / part);
  std::string listed;
  for (const VoiceFolderFile& file : voiceFolderFiles()) {
    std::filesystem::create_directories((folder / file.path).parent_path());
    std::ofstream(folder / file.path, std::ios::binary) << file.content;
    listed += std::string(listed.empty() ? "" : ",\n    ") + "{\"path\": \"" + file.path +
              "\", \"bytes\": " + std::to_string(std::string(file.content).size()) + ", \"sha256\": \"\"}";
  }
  std::ofstream(folder / "manifest.json") << "{\"schema_version\": 1, \"language\": \"en\", \"files\": [\n    " << listed
                                          << "\n]}\n";
}

}  // namespace testsupport
