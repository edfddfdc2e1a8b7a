#pragma once
// What the speech server needs of its speech engine: preparation once at start-up, then text in,
// 24000 Hz mono samples out. Speech requests run on several threads at once; an engine serialises
// its own work where it must.

#include <optional>
#include <string>
#include <vector>

namespace corvane::server {

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  // Fetches and loads everything the engine needs (downloads on first use). Throws the engine's
  // error when it cannot.
  virtual void prepare() = 0;
  // `text` spoken by `voice` (none: the engine's default voice) at speed 1.0, as 24000 Hz mono
  // samples. Throws the engine's error. May be called from several threads at once.
  virtual std::vector<float> synthesize(const std::string& text, const std::optional<std::string>& voice) = 0;
};

}  // namespace corvane::server
