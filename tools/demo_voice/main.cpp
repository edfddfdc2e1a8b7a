// make-demo-voice DIR [--language english]: writes a stand-in Rivaru v3 voice folder (see
// DemoVoice.hpp and README.md).
#include <cstdio>
#include <exception>
#include <string>

#include "tools/demo_voice/DemoVoice.hpp"

int main(int argc, char** argv) {
  std::string folder;
  std::string language = "english";
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--language" && i + 1 < argc) {
      language = argv[++i];
    } else if (argument == "--help" || argument == "-h") {
      std::printf("usage: make-demo-voice DIR [--language english]\n");
      return 0;
    } else if (folder.empty() && !argument.starts_with("--")) {
      folder = argument;
    } else {
      std::fprintf(stderr, "make-demo-voice: unexpected argument '%s'\nusage: make-demo-voice DIR [--language english]\n",
                   argument.c_str());
      return 2;
    }
  }
  if (folder.empty()) {
    std::fprintf(stderr, "usage: make-demo-voice DIR [--language english]\n");
    return 2;
  }
  try {
    demovoice::writeDemoVoice(folder, language);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make-demo-voice: %s\n", error.what());
    return 1;
  }
  std::printf("Wrote the demo voice (a stand-in, not a trained voice) to %s\n", folder.c_str());
  return 0;
}
