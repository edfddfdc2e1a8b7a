/*
 * Checks for and loads a CTC model folder's tokenizer, then encodes text through it with or
 * without a leading word boundary. Loading reports a missing file and a rejected file as two
 * different error kinds, and both keep the folder or the underlying message for the text form.
 * Encoding only reads the shared tokenizer.
 */
#include "speech/asr/vocabulary/CtcTokenizer.hpp"

#include <system_error>

#include "speech/catalog/Repo.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"

namespace vocastrand::asr::vocabulary {

namespace fs = std::filesystem;

CtcTokenizerError CtcTokenizerError::tokenizerNotFound(const fs::path& folder) {
  return {Kind::tokenizerNotFound, "tokenizer.json not found at " + folder.string(), folder.string()};
}

CtcTokenizerError CtcTokenizerError::missingFile(const std::string& name, const fs::path& folder) {
  return {Kind::missingFile, "Missing required file '" + name + "' in " + folder.string(), name, folder.string()};
}

CtcTokenizerError CtcTokenizerError::initializationFailed(const std::string& underlyingDescription) {
  return {Kind::initializationFailed, "Failed to initialize HuggingFace tokenizer: " + underlyingDescription,
          underlyingDescription};
}

CtcTokenizerError CtcTokenizerError::applicationSupportNotFound() {
  return {Kind::applicationSupportNotFound, "Application Support directory not found", {}};
}

// The unlabelled cases pass an empty field name, so only the not-found case names its value. The
// final return covers a kind outside the four enumerators.
std::string CtcTokenizerError::textForm() const {
  switch (kind()) {
    case Kind::tokenizerNotFound: return TextForm("tokenizerNotFound").field("url", value_).str();
    case Kind::missingFile: return TextForm("missingFile").field("", value_).field("", folder_).str();
    case Kind::initializationFailed: return TextForm("initializationFailed").field("", value_).str();
    case Kind::applicationSupportNotFound: return TextForm("applicationSupportNotFound").str();
  }
  return what();
}

CtcTokenizer CtcTokenizer::load(const fs::path& folder) {
  std::error_code error;
  // The error_code overload returns false instead of throwing, so a folder that cannot be examined
  // is also reported as tokenizerNotFound.
  if (!fs::exists(folder / "tokenizer.json", error)) throw Error::tokenizerNotFound(folder);
  try {
    return CtcTokenizer(std::make_shared<const ctc::BpeTokenizer>(ctc::BpeTokenizer::load(folder)));
  } catch (const std::exception& failure) {
    // Unreadable file, malformed JSON, missing fields, another model type: one case for all.
    throw Error::initializationFailed(failure.what());
  }
}

CtcTokenizer CtcTokenizer::load() { return load(ctcModelDirectory()); }

fs::path CtcTokenizer::ctcModelDirectory() {
  // The data home always resolves (an unset or relative XDG_DATA_HOME falls back to ~/.local/share),
  // so the "no Application Support folder" case has no Linux counterpart.
  return MLModelConfigurationUtils::defaultModelsDirectory(catalog::Repo::parakeetCtc110m);
}

// Differs from encodeWithoutBoundary only in the last argument, which asks for the leading
// boundary.
std::vector<std::int64_t> CtcTokenizer::encode(const std::string& text) const {
  return bpeTokenizer_->encode(text, false, true);
}

std::vector<std::int64_t> CtcTokenizer::encodeWithoutBoundary(const std::string& text) const {
  return bpeTokenizer_->encode(text, false, false);
}

// The list with the boundary stays first even when it is empty, so the result has at least one
// entry; text that encodes to nothing both ways gives a single empty list.
std::vector<std::vector<std::int64_t>> CtcTokenizer::encodeVariants(const std::string& text) const {
  std::vector<std::vector<std::int64_t>> variants{encode(text)};
  auto bare = encodeWithoutBoundary(text);
  if (bare != variants.front()) variants.push_back(std::move(bare));
  return variants;
}

}  // namespace vocastrand::asr::vocabulary
