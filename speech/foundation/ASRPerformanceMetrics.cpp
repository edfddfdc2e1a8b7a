/*
 * Renders recognition timings as readable text and carries them to and from JSON. encode and
 * decode rely on to_json and from_json, which nlohmann::json finds by argument type, so the key
 * names in those two functions must stay in step.
 */
#include "speech/foundation/ASRPerformanceMetrics.hpp"

#include <nlohmann/json.hpp>

#include "speech/foundation/NumberText.hpp"

namespace vocastrand {

std::string ASRPerformanceMetrics::summary() const {
  return "Performance Metrics:\n"
         "- Preprocessor: " + fixedDecimals(preprocessorTime, 3) + "s\n" +
         "- Encoder: " + fixedDecimals(encoderTime, 3) + "s\n" +
         "- Decoder: " + fixedDecimals(decoderTime, 3) + "s\n" +
         "- Total: " + fixedDecimals(totalProcessingTime, 3) + "s\n" +
         "- RTFx: " + fixedDecimals(rtfx, 1) + "x real-time\n" +
         "- Peak Memory: " + fixedDecimals(peakMemoryMB, 1) + " MB\n" +
         "- GPU Utilization: " + (gpuUtilization ? fixedDecimals(*gpuUtilization, 1) + "%" : "N/A");
}

void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics) {
  json = nlohmann::json::object();
  json["preprocessorTime"] = metrics.preprocessorTime;
  json["encoderTime"] = metrics.encoderTime;
  json["decoderTime"] = metrics.decoderTime;
  json["totalProcessingTime"] = metrics.totalProcessingTime;
  json["rtfx"] = decimalDouble(metrics.rtfx);
  json["peakMemoryMB"] = decimalDouble(metrics.peakMemoryMB);
  // An absent value leaves the key out instead of writing null; from_json accepts either form.
  if (metrics.gpuUtilization) json["gpuUtilization"] = decimalDouble(*metrics.gpuUtilization);
}

void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics) {
  // at() throws when a key is missing and get() when the type is wrong, so these six fields are
  // mandatory; a failure midway leaves the earlier ones already overwritten.
  metrics.preprocessorTime = json.at("preprocessorTime").get<double>();
  metrics.encoderTime = json.at("encoderTime").get<double>();
  metrics.decoderTime = json.at("decoderTime").get<double>();
  metrics.totalProcessingTime = json.at("totalProcessingTime").get<double>();
  metrics.rtfx = json.at("rtfx").get<float>();
  metrics.peakMemoryMB = json.at("peakMemoryMB").get<float>();
  // Cleared first so that a reused object does not keep its old value when the key is absent or
  // null.
  metrics.gpuUtilization.reset();
  if (auto found = json.find("gpuUtilization"); found != json.end() && !found->is_null()) {
    metrics.gpuUtilization = found->get<float>();
  }
}

std::string ASRPerformanceMetrics::encode() const { return nlohmann::json(*this).dump(); }

ASRPerformanceMetrics ASRPerformanceMetrics::decode(std::string_view json) {
  // Malformed text makes parse throw, and that error, like those from from_json, passes to the
  // caller.
  return nlohmann::json::parse(json).get<ASRPerformanceMetrics>();
}

}  // namespace vocastrand
