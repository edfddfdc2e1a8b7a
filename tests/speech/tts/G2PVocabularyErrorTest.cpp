// Every engine whose English front end loads the grapheme-to-phoneme vocabulary reports one that is
// not JSON by the vocabulary's path, once, with the parser's text: the Rivaru English front end
// (Rivaru's and Ovalind's), Ovalind's manager, StyleTTS2's manager, and Brevant's, which goes on
// without its front end and names the failure in a warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "speech/foundation/AppLogger.hpp"
#include "speech/rivaru/RivaruAneEnglishFrontEnd.hpp"
#include "speech/tts/brevant/BrevantManager.hpp"
#include "speech/tts/ovalind/OvalindManager.hpp"
#include "speech/tts/styletts2/StyleTTS2Manager.hpp"
#include "tests/speech/frontend/G2PTestModels.hpp"
#include "tests/support/PhonemeEngineForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/StyleTTS2Forge.hpp"
#include "tests/support/TempDir.hpp"

namespace vocastrand::tts {
namespace {

namespace fs = std::filesystem;
using Units = platform::ml::MLComputeUnits;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The description of the error `body` throws; empty (and a failure) when it throws none.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    return error.what();
  }
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

TEST(G2PVocabularyErrorTest, EachFrontEndNamesAVocabularyThatIsNotJsonByItsPathOnce) {
  testsupport::ScopedEnv noHub{"REGISTRY_URL", "http://127.0.0.1:9"};
  testsupport::ScopedEnv ci{"CI", nullptr};
  const std::map<std::string, int> ovalindVocabulary = {{" ", 1}, {"a", 2}, {".", 3}};

  struct Case {
    const char* frontEnd;
    // Puts the engine's own models under the models root.
    std::function<void(const fs::path&)> models;
    // Loads the front end over the root and gives the description of its failure.
    std::function<std::string(const fs::path&)> failure;
  };
  const AppLogger logger("G2PVocabularyErrorTest");
  const std::vector<Case> cases = {
      {"the Rivaru English front end", [](const fs::path&) {},
       [&](const fs::path& root) {
         rivaru::RivaruAneEnglishFrontEnd frontEnd(root, logger, []() -> std::shared_ptr<const rivaru::RivaruAneVocab> {
           throw std::runtime_error("no phoneme vocabulary here");
         });
         return errorOf([&] { frontEnd.prepare(); });
       }},
      {"Ovalind",
       [&](const fs::path& root) {
         testsupport::writeOvalindRepository(root / "ovalind-8m-coreml" / "int8", ovalindVocabulary);
       },
       [](const fs::path& root) {
         ovalind::OvalindManager manager(ovalind::OvalindVariant::int8, root, Units::cpuOnly);
         return errorOf([&] { manager.initialize(); });
       }},
      {"StyleTTS2", [](const fs::path& root) { testsupport::writeStyleTTS2Repository(root / "styletts2"); },
       [](const fs::path& root) {
         styletts2::StyleTTS2Manager manager(root, Units::cpuOnly);
         return errorOf([&] { manager.initialize(); });
       }},
      // Brevant speaks phonemes without its front end: the failure's description is the detail of
      // its warning.
      {"Brevant", [](const fs::path& root) { testsupport::writeBrevantRepository(root / "brevant-v2-coreml" / "nano"); },
       [](const fs::path& root) {
         testsupport::RecordingLog log;
         brevant::BrevantManager manager(brevant::BrevantVariant::nano, root, Units::cpuOnly, 0.667F, 1.0F);
         manager.initialize();
         EXPECT_TRUE(manager.isAvailable());
         for (const std::string& message : log.messages("BrevantManager")) {
           const std::size_t detail = message.find("Detail: ");
           if (message.starts_with("English frontend load failed (") && detail != std::string::npos) {
             return message.substr(detail + 8);
           }
         }
         ADD_FAILURE() << "no warning of the front end's failure";
         return std::string();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frontEnd);
    testsupport::TempDir root("g2p-vocabulary");
    c.models(root.path());
    g2ptest::writeEnglishModels(root / "rivaru");
    std::ofstream(root / "rivaru" / "us_lexicon_cache.json") << R"({"lower": {}, "caseSensitive": {}})";
    const fs::path vocabulary = root / "rivaru" / "g2p_vocab.json";
    std::ofstream(vocabulary, std::ios::trunc) << R"({"grapheme_to_id": {"a": 10}, "id_to_phoneme": )";

    const std::string message = c.failure(root.path());
    EXPECT_EQ(message.rfind("Failed to load G2P g2p_vocab.json: " + vocabulary.string() +
                                " is malformed: [json.exception.parse_error.101] parse error",
                            0),
              0u)
        << message;
    EXPECT_EQ(occurrences(message, vocabulary.string()), 1u) << message;
  }
}

}  // namespace
}  // namespace vocastrand::tts
