/*
 * Gathers the licence files on disk into one text and trains a tokenizer model on a given corpus
 * by running spm_train as a child process. The corpus reaches the tool as a file beside the model,
 * and a non-zero exit status becomes an exception carrying the tool's error output.
 */
#include "tests/support/SentencePieceTrainer.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "tests/support/ChildProcess.hpp"

namespace testsupport {

std::string commonLicensesText() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/common-licenses")) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // A directory iterator promises no order, so the paths are sorted to keep the corpus, and a
  // model trained on it, the same from run to run.
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

std::filesystem::path trainSentencePieceModel(const std::filesystem::path& folder, const std::string& corpus,
                                              int vocabSize) {
  std::filesystem::create_directories(folder);
  const auto corpusPath = folder / "corpus.txt";
  // The temporary stream closes at the end of this statement, so the whole corpus is written out
  // before spm_train starts.
  std::ofstream(corpusPath, std::ios::binary) << corpus;
  const auto prefix = (folder / "m").string();
  ProcessOptions options;
  options.timeout = std::chrono::milliseconds(120'000);
  const auto result = runProcess({"spm_train", "--input=" + corpusPath.string(), "--model_prefix=" + prefix,
                                  "--vocab_size=" + std::to_string(vocabSize), "--model_type=unigram",
                                  "--byte_fallback=true", "--normalization_rule_name=identity",
                                  "--add_dummy_prefix=true", "--remove_extra_whitespaces=false", "--num_threads=1",
                                  "--minloglevel=2"},
                                 options);
  if (result.exitStatus != 0) throw std::runtime_error("spm_train failed: " + result.standardError);
  return prefix + ".model";
}

}  // namespace testsupport
