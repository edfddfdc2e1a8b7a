#pragma once
// PocketTTS text to 24 kHz mono speech with the model store bound to the call (Context).
//
// synthesizeStreaming checks and gathers everything before any frame exists (its failures are
// thrown by the call), then generates on a thread of its own: per chunk of the text a key/value
// cache built afresh from the voice and the chunk's tokens, then flow-LM steps, flow decoding and
// Mimi decoding, one 1920-sample frame per step (see PocketTtsChunkFrames for the end and budget
// rules). The Mimi state and the random generator run on from chunk to chunk. Errors during
// generation end the stream after the frames already delivered; a consumer that drops the stream
// stops the generation within one step. With the aneState placement the whole text goes as one
// item into a state session (PocketTtsSession) whose frames are returned.
//
// synthesize reads that stream to its end, joins the frames, optionally de-esses (rumble filter at
// 80 Hz and a −3 dB shelf at 6 kHz) and encodes a peak-normalised 16-bit WAV.
//
// No seed: 64 bits from the kernel's random source, once per call. Temperatures must be finite and
// at least 0 (PocketTTSError::processingFailed otherwise). Log lines (category
// "PocketTtsSynthesizer") give text lengths at info and the texts only at debug.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/tts/pockettts/PocketTtsConfig.hpp"
#include "speech/tts/pockettts/PocketTtsConstantsLoader.hpp"
#include "speech/tts/pockettts/PocketTtsSynthesisContext.hpp"

namespace vocastrand::tts::pockettts::PocketTtsSynthesizer {

struct SynthesisResult {
  std::vector<std::uint8_t> audio;  // a complete WAV file: mono, 16-bit, 24000 Hz, peak-normalised
  std::vector<float> samples;       // after the optional de-essing, before normalisation
  int frameCount = 0;
  std::optional<int> eosStep;  // never set here
};

struct Request {
  std::string text;
  float temperature = PocketTtsConstants::temperature;
  std::optional<std::uint64_t> seed = std::nullopt;
  int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk;
  PocketTtsLanguage language = PocketTtsLanguage::english;
};

SynthesisResult synthesize(const Context& context, const Request& request, const std::string& voice, bool deEss,
                           std::stop_token stop = {});
SynthesisResult synthesize(const Context& context, const Request& request, const PocketTtsVoiceData& voiceData,
                           bool deEss, std::stop_token stop = {});

FrameStream synthesizeStreaming(const Context& context, const Request& request, const std::string& voice);
FrameStream synthesizeStreaming(const Context& context, const Request& request, const PocketTtsVoiceData& voiceData);

}  // namespace vocastrand::tts::pockettts::PocketTtsSynthesizer
