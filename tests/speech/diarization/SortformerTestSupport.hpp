#pragma once
// Shared by the Sortformer tests: forged models written once per process, tone audio for the
// forged models' speakers, and the NumPy/itertools references of sortformer_reference.py.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/speech/diarization/PythonReference.hpp"
#include "tests/support/DiarizationForge.hpp"
#include "tests/support/SortformerForge.hpp"
#include "tests/support/TempDir.hpp"

namespace sortformertest {

// A forged streaming model written once per process under `key`.
inline std::filesystem::path forgedModel(const std::string& key, const testsupport::SortformerForgeOptions& options = {}) {
  static testsupport::TempDir dir("sortformer-models");
  static std::map<std::string, std::filesystem::path> written;
  auto found = written.find(key);
  if (found == written.end()) {
    found = written.emplace(key, testsupport::writeSortformerModel(dir / (key + ".mlmodelc"), options)).first;
  }
  return found->second;
}

// 16-kHz audio in which speaker s talks during [start, end) seconds (its tone at amplitude 0.5).
struct Turn {
  int speaker;
  double start;
  double end;
};
inline std::vector<float> speakersAudio(double seconds, const std::vector<Turn>& turns) {
  std::vector<testsupport::ToneSpan> spans;
  for (const auto& turn : turns) {
    spans.push_back({turn.start, turn.end, testsupport::sortformerToneHertz()[static_cast<std::size_t>(turn.speaker)]});
  }
  return testsupport::toneAudio(seconds, spans);
}

// Runs sortformer_reference.py `mode` on `input` (JSON text) and returns the float64 values it wrote.
inline std::vector<double> reference(const std::string& mode, const std::string& input) {
  return diarizationtest::pythonReference("sortformer_reference.py", mode, input);
}

}  // namespace sortformertest
