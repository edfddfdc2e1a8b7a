#include "island/HookScript.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::island {

void HookScript::voice(const std::vector<std::string>& args) const {
  // Everything the children need is prepared before forking: between fork and exec only
  // async-signal-safe calls are allowed in a threaded program.
  std::vector<std::string> words{"/bin/bash", scriptPath_};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t middle = fork();
  if (middle < 0) return;
  if (middle == 0) {
    // The middle process starts the script and leaves at once, so the script is adopted by the
    // system (or the nearest subreaper) and never becomes the island's zombie.
    const pid_t script = fork();
    if (script == 0) {
      execv("/bin/bash", argv.data());
      _exit(127);
    }
    _exit(script < 0 ? 1 : 0);
  }
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace corvane::island
