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
  // Called once the server listens: work the engine does in the background so that the first
  // requests do not pay for what a process does once. A request that comes meanwhile waits for
  // no more than a moment of it. Default: nothing.
  virtual void warmUpInBackground() {}
};

}  // namespace corvane::server
