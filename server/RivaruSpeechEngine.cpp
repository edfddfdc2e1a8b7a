#include "server/RivaruSpeechEngine.hpp"

#include "server/ModelThread.hpp"
#include "speech/rivaru/RivaruAneManager.hpp"

namespace corvane::server {
namespace {

using vocastrand::rivaru::RivaruAneComputeUnits;
using vocastrand::rivaru::RivaruAneManager;
using vocastrand::rivaru::RivaruAneVariant;
using vocastrand::rivaru::RivaruAneVersion;

// The English Rivaru engine on the v3 chain with the default voice and compute units. Every
// synthesis runs on the engine's one model thread, whichever speech thread asks for it: the
// warm-up builds the model runtime's per-thread state there once, and every request finds it.
class RivaruSpeechEngine final : public SpeechEngine {
 public:
  explicit RivaruSpeechEngine(const std::optional<std::filesystem::path>& modelFolder)
      : manager_(RivaruAneVariant::english, std::nullopt, modelFolder, RivaruAneComputeUnits::defaultUnits(),
                 RivaruAneVersion::v3) {}

  void prepare() override { manager_.initialize(); }

  std::vector<float> synthesize(const std::string& text, const std::optional<std::string>& voice) override {
    return modelThread_.run([&] { return std::move(manager_.synthesizeDetailed(text, voice, 1.0f).samples); });
  }

 private:
  RivaruAneManager manager_;
  // Declared last: ended (its queued work done) before the manager goes.
  ModelThread modelThread_;
};

}  // namespace

std::unique_ptr<SpeechEngine> makeRivaruEngine(const std::optional<std::filesystem::path>& modelFolder) {
  return std::make_unique<RivaruSpeechEngine>(modelFolder);
}

}  // namespace corvane::server
