/*
 * Builds each error kind with a readable sentence for people and the bare text beside it, which
 * textForm later prints under the kind's name.
 */
#include "speech/frontend/TTS/Shared/TTSError.hpp"

namespace vocastrand::frontend {

TTSError TTSError::downloadFailed(std::string text) {
  return {Kind::downloadFailed, "Download failed: " + text, text};
}
TTSError TTSError::corruptedModel(std::string text) {
  return {Kind::corruptedModel, "Model " + text + " is corrupted", text};
}
TTSError TTSError::modelNotFound(std::string text) {
  return {Kind::modelNotFound, "Model " + text + " not found", text};
}
TTSError TTSError::processingFailed(std::string text) {
  return {Kind::processingFailed, "Processing failed: " + text, text};
}

std::string TTSError::textForm() const {
  // Starting from this name lets its own case simply break; a kind added without a case would be
  // printed as processingFailed.
  const char* name = "processingFailed";
  switch (kind()) {
    case Kind::downloadFailed: name = "downloadFailed"; break;
    case Kind::corruptedModel: name = "corruptedModel"; break;
    case Kind::modelNotFound: name = "modelNotFound"; break;
    case Kind::processingFailed: break;
  }
  return TextForm(name).field("", text_).str();
}

}  // namespace vocastrand::frontend
