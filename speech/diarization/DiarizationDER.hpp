#pragma once
// The diarization error rate of a hypothesis against a reference, frame based: both turn lists are
// sampled on one grid of frameStep-long frames (a frame belongs to a turn when its centre lies in
// it), hypothesis speakers are mapped one-to-one onto reference speakers so that their shared
// frames are as many as possible (Hungarian method), and missed, false-alarm and confused speech
// are counted frame by frame outside a no-score collar around every reference boundary (collar =
// the zone's total width, half before and half after). Pure; frameStep must be above 0 and the
// collar not negative.
#include <map>
#include <string>
#include <vector>

namespace vocastrand::diarization {

struct DERSpeakerSegment {
  std::string speaker;
  double start = 0;  // seconds
  double end = 0;    // seconds, exclusive
  bool operator==(const DERSpeakerSegment&) const = default;
};

struct DERResult {
  double der = 0;  // (confusion + falseAlarm + miss) / totalRefSpeech; 0 without reference speech
  double confusion = 0;
  double falseAlarm = 0;
  double miss = 0;
  double totalRefSpeech = 0;                 // per active reference speaker
  std::map<std::string, std::string> mapping;  // hypothesis label → reference label
};

namespace DiarizationDER {
// Throws std::invalid_argument when frameStep is not above 0, the collar is negative or not a
// number, or a time divided by frameStep leaves the signed 64-bit range.
DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                  double frameStep, double collar);
}  // namespace DiarizationDER

}  // namespace vocastrand::diarization

template <>
struct std::hash<vocastrand::diarization::DERSpeakerSegment> {
  std::size_t operator()(const vocastrand::diarization::DERSpeakerSegment& s) const noexcept {
    // + 0.0 makes -0.0 hash as 0.0.
    std::size_t h = std::hash<std::string>{}(s.speaker);
    h ^= std::hash<double>{}(s.start + 0.0) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<double>{}(s.end + 0.0) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};
