#pragma once
// What the offline-diarizer tests share: the forged model set (written once per process), models
// loaded from it, and the NumPy/SciPy references of offline_reference.py.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "tests/speech/diarization/PythonReference.hpp"
#include "tests/support/DiarizationForge.hpp"
#include "tests/support/TempDir.hpp"

namespace offlinetest {

// The set of writeOfflineDiarizerSet, written on first use.
inline const std::filesystem::path& forgedSet() {
  static testsupport::TempDir root("offline-diarizer-set");
  static const std::filesystem::path folder = testsupport::writeOfflineDiarizerSet(root / "set");
  return folder;
}

// One model of the forged set ("FBank.mlmodelc", ...), written alone on first use: a test that
// needs two models does not pay for forging four.
inline std::shared_ptr<platform::ml::MLModel> forgedModel(const std::string& name) {
  static testsupport::TempDir root("offline-diarizer-models");
  static std::map<std::string, std::filesystem::path> written;
  auto found = written.find(name);
  if (found == written.end()) {
    const auto folder = root / name;
    if (name == "Segmentation.mlmodelc") testsupport::writeOfflineSegmentationModel(folder);
    if (name == "FBank.mlmodelc") testsupport::writeOfflineFbankModel(folder);
    if (name == "Embedding.mlmodelc") testsupport::writeOfflineEmbeddingModel(folder);
    if (name == "PldaRho.mlmodelc") testsupport::writeOfflinePldaRhoModel(folder);
    found = written.emplace(name, folder).first;
  }
  return platform::ml::MLModel::load(found->second);
}

// Runs offline_reference.py `mode` on `input` (JSON text) and returns the float64 values it wrote.
inline std::vector<double> reference(const std::string& mode, const std::string& input) {
  return diarizationtest::pythonReference("offline_reference.py", mode, input);
}

inline void writeFloats(const std::filesystem::path& file, const std::vector<float>& values) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

}  // namespace offlinetest
