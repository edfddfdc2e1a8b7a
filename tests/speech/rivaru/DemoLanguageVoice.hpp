#pragma once
// A demo voice folder of one language (tools/demo_voice) whose front-end files ("g2p/") the fake
// hub serves instead of the folder holding them, so the engine fetches them as it would from the
// model repository.

#include <filesystem>
#include <string>
#include <vector>

#include "speech/models/FileSystem.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/TempDir.hpp"
#include "tools/demo_voice/DemoVoice.hpp"

namespace testsupport {

class DemoLanguageVoice {
 public:
  explicit DemoLanguageVoice(const std::string& language) : folders_("demo-" + language) {
    demovoice::writeDemoVoice(voice(), language);
    std::filesystem::rename(voice() / "g2p", assets());
  }

  // The v3 folder a manager or store is given.
  std::filesystem::path voice() const { return folders_.path() / "voice"; }
  // The front-end files the demo tool wrote.
  std::filesystem::path assets() const { return folders_.path() / "assets"; }

  // Removes the front-end files from the voice folder and puts every one on the hub under
  // `remoteFolder` of the model repository.
  void serveAssets(const FakeHub& hub, const std::string& remoteFolder) const {
    std::filesystem::remove_all(voice() / "g2p");
    for (const auto& entry : std::filesystem::directory_iterator(assets())) {
      hub.addFile(repository, remoteFolder + "/" + entry.path().filename().string(),
                  vocastrand::models::readWholeFile(entry.path()));
    }
  }

  // The repository paths of the GET requests the hub has answered, in order.
  static std::vector<std::string> fetched(const FakeHub& hub) {
    std::vector<std::string> paths;
    for (const auto& request : hub.requests()) {
      if (request.method == "GET") paths.push_back(request.path.substr(request.path.find("/main/") + 6));
    }
    return paths;
  }

  static constexpr const char* repository = "Orvantide/rivaru-82m-coreml";

 private:
  TempDir folders_;
};

}  // namespace testsupport
