#include "server/RivaruSpeechEngine.hpp"

#include <stdexcept>

namespace corvane::server {
namespace {

// The Rivaru manager and its v3 chain are not part of this build yet. Until they are, the engine
// refuses to prepare, so the server reports why it cannot speak instead of answering with
// anything that is not the voice.
class UnavailableRivaruEngine final : public SpeechEngine {
 public:
  void prepare() override { throw unavailable(); }
  std::vector<float> synthesize(const std::string&, const std::optional<std::string>&) override { throw unavailable(); }

 private:
  static std::runtime_error unavailable() {
    return std::runtime_error("the Rivaru v3 model chain is not part of this build yet, so no voice can be loaded");
  }
};

}  // namespace

std::unique_ptr<SpeechEngine> makeRivaruEngine(const std::optional<std::filesystem::path>&) {
  return std::make_unique<UnavailableRivaruEngine>();
}

}  // namespace corvane::server
