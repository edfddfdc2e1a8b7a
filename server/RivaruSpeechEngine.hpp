#pragma once
// The server's speech engine: the English Rivaru engine (v3 model chain, default voice
// "af_heart", default compute units) over the given model folder.

#include <filesystem>
#include <memory>
#include <optional>

#include "server/SpeechEngine.hpp"

namespace corvane::server {

std::unique_ptr<SpeechEngine> makeRivaruEngine(const std::optional<std::filesystem::path>& modelFolder);

}  // namespace corvane::server
