#pragma once
// The awk programs that the hook script keeps in shell variables, as the script runs them.
#include <string>

namespace testsupport {

// The program that `script` (the text of a bash script) keeps in the variable `name`: written as a
// line "NAME='", the program, then a line "'". Empty when the script has no such variable.
inline std::string awkProgramOf(const std::string& script, const std::string& name) {
  const std::string start = "\n" + name + "='\n";
  const std::size_t from = script.find(start);
  const std::size_t to = from == std::string::npos ? from : script.find("\n'\n", from + start.size());
  if (to == std::string::npos) return "";
  return script.substr(from + start.size(), to - from - start.size());
}

}  // namespace testsupport
