#pragma once
// How long the stages of one recognition run took, its speed and memory use: a fixed eight-line
// text report and a keyed JSON form ("preprocessorTime", "encoderTime", "decoderTime",
// "totalProcessingTime", "rtfx", "peakMemoryMB", and "gpuUtilization" only when measured).
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vocastrand {

struct ASRPerformanceMetrics {
  double preprocessorTime = 0;  // seconds
  double encoderTime = 0;
  double decoderTime = 0;
  double totalProcessingTime = 0;
  float rtfx = 0;               // multiple of real time
  float peakMemoryMB = 0;
  std::optional<float> gpuUtilization;  // percent

  // "Performance Metrics:" then "- Preprocessor: 0.012s" ... "- GPU Utilization: N/A".
  std::string summary() const;

  std::string encode() const;
  // Throws nlohmann::json::exception when a required key is missing or of the wrong type.
  static ASRPerformanceMetrics decode(std::string_view json);

  bool operator==(const ASRPerformanceMetrics&) const = default;
};

void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics);
void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics);

}  // namespace vocastrand
