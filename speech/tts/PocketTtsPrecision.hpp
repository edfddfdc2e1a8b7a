#pragma once
// The precision of PocketTTS's flow language-model step, and where its models run.

namespace vocastrand::tts {

enum class PocketTtsPrecision { fp16, int8 };

enum class PocketTtsModelPlacement { gpu, ane, aneState };

}  // namespace vocastrand::tts
