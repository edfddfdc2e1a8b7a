#pragma once
// Every island action is a sub-command of the hook script, run as
// /bin/bash "$VOICE_SH" <arguments...> with the island's environment and standard streams.
// The arguments are passed as separate words, never pasted into script text.

#include <functional>
#include <string>
#include <vector>

namespace corvane::island {

class HookScript {
 public:
  explicit HookScript(std::string scriptPath) : scriptPath_(std::move(scriptPath)) {}

  // Starts the script with `args` and returns at once: no wait, no exit status, and no zombie
  // left behind (the script runs as a grandchild that the system reaps).
  void voice(const std::vector<std::string>& args) const;
  // "seek" and the seconds as decimal text ("-5", "5").
  void skip(int seconds) const { voice({"seek", std::to_string(seconds)}); }

  const std::string& scriptPath() const noexcept { return scriptPath_; }

 private:
  std::string scriptPath_;
};

}  // namespace corvane::island
