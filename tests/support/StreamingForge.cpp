/*
 * Builds scripted streaming speech models in two families, EOU and Nemotron, together with audio
 * that drives them and the vocabulary files that name their tokens. scriptedAudio turns each code
 * into a tone block of a certain loudness; the encoders read the code back as the peak log-mel at
 * the middle of the block minus the level of code 0. The prediction networks echo the last token
 * fed, and the joints look the code up in a code book stored as model constants, using the echo to
 * decide when to answer blank. The fused models do both of these steps in one run.
 */
#include "tests/support/StreamingForge.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <set>
#include <string>

#include "speech/foundation/AudioMelSpectrogram.hpp"
#include "tests/support/ModelForge.hpp"

namespace testsupport {

namespace fs = std::filesystem;
using platform::ml::MLMultiArrayDataType;

namespace {

// One block is 80 ms at 16 kHz, or 8 mel frames of 160 samples. The encoder sources step by the
// literal 8 and read at offset 4, so they must change together with this value.
constexpr std::int64_t blockSamples = 1280;

// Model constants are floats here, and the scripts turn them back with int(). Token ids survive
// that exactly up to 2^24.
std::vector<float> asFloats(const std::vector<std::int64_t>& values) {
  return {values.begin(), values.end()};
}

// The joint's choice: code (rounded) and the echoed last token to the next token.
std::string chooseMethod(std::int64_t blankId) {
  // A code outside the book, such as the negative ones meant for silence, gives blank. A plain
  // token is answered once: when it comes back as the echo the answer is blank, which ends a
  // greedy loop over the frame. Entry -3 makes the run fail. Entry -2 walks through `ten`: with
  // {5, 6, 7} an echo outside the list gives 5, then 5 gives 6, 6 gives 7, and 7 gives blank.
  // Tokens in `ten` must be distinct, since the search stops at the first match: {5, 6, 5, 7}
  // would cycle between 5 and 6. The list must not be empty when -2 is used.
  const std::string blank = std::to_string(blankId);
  return R"(
def choose(self, code_value: float, echo: int) -> int:
    code = int(code_value)
    if code < 0 or code >= self.codes.size(0):
        return )" + blank + R"(
    token = int(self.codes[code])
    assert token != -3, "scripted joint fault"
    if token == -2:
        n = self.ten.size(0)
        for i in range(n):
            if int(self.ten[i]) == echo:
                if i + 1 < n:
                    return int(self.ten[i + 1])
                return )" + blank + R"(
        return int(self.ten[0])
    if token == echo:
        return )" + blank + R"(
    return token
)";
}

// The names "codes" and "ten" are the ones the choose method reads through self, so a model using
// that method needs this call before it is written. The forge is taken by non-const reference,
// which is why callers keep it in a named variable instead of chaining from a temporary.
ModelForge& withCodeBook(ModelForge& forge, const StreamingCodeBook& codes) {
  return forge.constant("codes", {static_cast<std::int64_t>(codes.codeTokens.size())}, asFloats(codes.codeTokens))
      .constant("ten", {static_cast<std::int64_t>(codes.tenTokens.size())}, asFloats(codes.tenTokens));
}

}  // namespace

// The amplitude grows by exp(1/2) per code, so the power grows by e and its natural log by 1,
// which lets the encoders recover the code by subtraction and rounding. Code 3, for example, has
// about 4.48 times the amplitude of code 0 and a log power 3 higher. Negative codes leave their
// block at zero.
std::vector<float> scriptedAudio(const std::vector<int>& codes) {
  std::vector<float> samples(codes.size() * blockSamples, 0.0F);
  for (std::size_t b = 0; b < codes.size(); ++b) {
    if (codes[b] < 0) continue;
    const double amplitude = toneBase * std::exp(codes[b] / 2.0);
    for (std::int64_t k = 0; k < blockSamples; ++k) {
      // The sample index counts from the start of the signal, not of the block, so the sine's
      // phase runs on across neighbouring tone blocks and only the amplitude steps.
      const auto n = static_cast<double>(b * blockSamples + static_cast<std::size_t>(k));
      samples[b * blockSamples + static_cast<std::size_t>(k)] =
          static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * toneHertz * n / 16000.0));
    }
  }
  return samples;
}

// Blocks not named in `set` stay silent at -1. A later pair for the same block replaces an earlier
// one, and a block index past the end throws std::out_of_range.
std::vector<int> blockCodes(std::size_t blocks, const std::vector<std::pair<std::size_t, int>>& set) {
  std::vector<int> codes(blocks, -1);
  for (const auto& [block, code] : set) codes.at(block) = code;
  return codes;
}

platform::audio::AudioPCMBuffer monoBuffer(const std::vector<float>& samples) {
  auto buffer = platform::audio::AudioPCMBuffer::make(*platform::audio::AudioFormat::monoFloat(16000),
                                                      static_cast<std::uint32_t>(samples.size()));
  std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
  buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
  return std::move(*buffer);
}

// Measures the level the encoders subtract, in the way they measure it: the maximum over the 128
// bands at one frame. Three equal blocks are used so that the analysis window at the middle one
// has tone on both sides; frame 12 is 8 + 4, centred on sample 1920. The value is computed once
// per process and then reused.
float codeZeroLogMel() {
  static const float level = [] {
    vocastrand::AudioMelSpectrogram mel;
    const auto audio = scriptedAudio({0, 0, 0});
    const auto features = mel.computeFlat(audio);
    const std::int64_t frame = 12;  // the centre of the middle block
    float best = -1e30F;
    for (std::int64_t m = 0; m < 128; ++m) best = std::max(best, features.mel[m * features.numFrames + frame]);
    return best;
  }();
  return level;
}

void writeVocabulary(const fs::path& file, const StreamingCodeBook& codes) {
  // The set removes duplicates and gives the file a stable ascending order. Negative entries of
  // codeTokens are instructions to the joint, not tokens, so they get no piece.
  std::set<std::int64_t> ids(codes.tenTokens.begin(), codes.tenTokens.end());
  for (const auto token : codes.codeTokens) {
    if (token >= 0) ids.insert(token);
  }
  std::string json = "{";
  for (const auto id : ids) {
    if (json.size() > 1) json += ", ";
    // The three escaped bytes are U+2581, SentencePiece's word-start mark, so id 42 becomes a
    // piece that reads as the separate word "t42" and a test can tell the ids from the transcript.
    json += "\"" + std::to_string(id) + "\": \"\xE2\x96\x81t" + std::to_string(id) + "\"";
  }
  json += "}";
  // Creating the parent here also serves writeNemotronModels, which writes its metadata into the
  // same folder afterwards without creating it.
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << json;
}

// The token sits in channel 0 of the last time step only, and the other values are -5. A caller
// that takes the wrong step therefore feeds the joint an echo that matches no token id, and a
// plain code keeps answering its token instead of blank. h_out is h_in + 1, so it counts the runs
// a state has passed through, and c_out holds the token last fed, so a test can see whether the
// state was carried on.
void writeEouPredictionNetwork(const fs::path& folder, const EouForgeOptions& options) {
  const std::string steps = std::to_string(options.decoderTimeSteps);
  const std::string source = R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    token = targets.reshape(-1)[0].float()
    decoder = torch.zeros(1, 640, )" + steps + R"() - 5.0
    decoder[0, 0, )" + steps + R"( - 1] = token
    return {"decoder": decoder, "h_out": h_in + 1.0, "c_out": c_in * 0.0 + token}
)";
  ModelForge(source)
      .input("targets", MLMultiArrayDataType::int32, {1, 1})
      .input("target_length", MLMultiArrayDataType::int32, {1})
      .input("h_in", MLMultiArrayDataType::float32, {1, 1, 640})
      .input("c_in", MLMultiArrayDataType::float32, {1, 1, 640})
      .output("decoder", MLMultiArrayDataType::float32, {1, 640, options.decoderTimeSteps})
      .output("h_out", MLMultiArrayDataType::float32, {1, 1, 640})
      .output("c_out", MLMultiArrayDataType::float32, {1, 1, 640})
      .write(folder);
}

// Reads the code from encoder channel 0 and the echo from decoder channel 0. The echo is rounded
// before the cast because int() truncates, so a token that arrives as 41.9999 would otherwise
// become 41.
void writeEouJoint(const fs::path& folder, const EouForgeOptions& options) {
  const std::string source = chooseMethod(options.codes.blankId) + R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    token = self.choose(float(encoder_step[0, 0, 0]), int(torch.round(decoder_step[0, 0, 0])))
    return {"token_id": (torch.zeros(1, 1, 1) + token).int()}
)";
  ModelForge forge(source);
  withCodeBook(forge, options.codes)
      .input("encoder_step", MLMultiArrayDataType::float32, {1, options.encoderHidden, 1})
      .input("decoder_step", MLMultiArrayDataType::float32, {1, 640, 1})
      .output("token_id", MLMultiArrayDataType::int32, {1, 1, 1})
      .write(folder);
}

// Takes the echo straight from `targets` and otherwise chooses as the separate joint does, with
// the state updated as in the prediction network. With the same code book both routes answer alike
// for the same token and encoder step.
void writeEouFused(const fs::path& folder, const EouForgeOptions& options) {
  const std::string source = chooseMethod(options.codes.blankId) + R"(
def forward(self, targets: Tensor, h_in: Tensor, c_in: Tensor, encoder_step: Tensor) -> Dict[str, Tensor]:
    fed = targets.reshape(-1)[0].float()
    token = self.choose(float(encoder_step[0, 0, 0]), int(fed))
    return {"token_id": (torch.zeros(1, 1, 1) + token).int(), "h_out": h_in + 1.0, "c_out": c_in * 0.0 + fed}
)";
  ModelForge forge(source);
  withCodeBook(forge, options.codes)
      .input("targets", MLMultiArrayDataType::int32, {1, 1})
      .input("h_in", MLMultiArrayDataType::float32, {1, 1, 640})
      .input("c_in", MLMultiArrayDataType::float32, {1, 1, 640})
      .input("encoder_step", MLMultiArrayDataType::float32, {1, options.encoderHidden, 1})
      .output("token_id", MLMultiArrayDataType::int32, {1, 1, 1})
      .output("h_out", MLMultiArrayDataType::float32, {1, 1, 640})
      .output("c_out", MLMultiArrayDataType::float32, {1, 1, 640})
      .write(folder);
}

// Only the first of each framesPerBlock encoder frames carries a code; the rest hold -1, which the
// joint answers with blank. With 2 frames per block, frame 2 belongs to block 1 and reads mel
// frame 1 * 8 + 4 = 12. Mel frames are counted from the start of audio_signal, and a position past
// its end also gives -1.
void writeEouModels(const fs::path& folder, std::int64_t melFrames, std::int64_t validOutputLen,
                    std::int64_t preCacheSize, std::int64_t framesPerBlock, bool withFused,
                    const EouForgeOptions& options) {
  // The encoder returns the last preCacheSize mel frames of its input as the new pre-cache, so
  // melFrames must be at least that large. Encoder frames have at least two channels, since the
  // code uses channel 0 and the cache length channel 1. That length goes up by one per run:
  // starting from 0, successive chunks show 0, 1, 2.
  const std::string frames = std::to_string(validOutputLen);
  const std::string perBlock = std::to_string(framesPerBlock);
  const std::string hidden = std::to_string(options.encoderHidden);
  // Channel 1 carries the cache length fed, so a test sees the caches carried from chunk to chunk.
  const std::string source = R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor, pre_cache: Tensor, cache_last_channel: Tensor,
            cache_last_time: Tensor, cache_last_channel_len: Tensor) -> Dict[str, Tensor]:
    encoded = torch.zeros(1, )" + hidden + ", " + frames + R"()
    total = audio_signal.size(2)
    for j in range()" + frames + R"():
        code = -1.0
        if j % )" + perBlock + R"( == 0:
            m = (j // )" + perBlock + R"() * 8 + 4
            if m < total:
                code = float(torch.round(torch.max(audio_signal[0, :, m]) - self.level[0]))
        encoded[0, 0, j] = code
        encoded[0, 1, j] = float(cache_last_channel_len.reshape(-1)[0])
    return {"encoded_output": encoded,
            "new_pre_cache": audio_signal[:, :, total - pre_cache.size(2):],
            "new_cache_last_channel": cache_last_channel,
            "new_cache_last_time": cache_last_time,
            "new_cache_last_channel_len": cache_last_channel_len + 1}
)";
  fs::create_directories(folder);
  ModelForge(source)
      .constant("level", {1}, {codeZeroLogMel()})
      .input("audio_signal", MLMultiArrayDataType::float32, {1, 128, melFrames})
      .input("audio_length", MLMultiArrayDataType::int32, {1})
      .input("pre_cache", MLMultiArrayDataType::float32, {1, 128, preCacheSize})
      .input("cache_last_channel", MLMultiArrayDataType::float32, {17, 1, 70, 512})
      .input("cache_last_time", MLMultiArrayDataType::float32, {17, 1, 512, 8})
      .input("cache_last_channel_len", MLMultiArrayDataType::int32, {1})
      .output("encoded_output", MLMultiArrayDataType::float32, {1, options.encoderHidden, validOutputLen})
      .output("new_pre_cache", MLMultiArrayDataType::float32, {1, 128, preCacheSize})
      .output("new_cache_last_channel", MLMultiArrayDataType::float32, {17, 1, 70, 512})
      .output("new_cache_last_time", MLMultiArrayDataType::float32, {17, 1, 512, 8})
      .output("new_cache_last_channel_len", MLMultiArrayDataType::int32, {1})
      .write(folder / "streaming_encoder.mlmodelc");
  // The separate prediction network and joint are written even when the fused model is, with the
  // same code book, so either route can run from this folder.
  writeEouPredictionNetwork(folder / "decoder.mlmodelc", options);
  writeEouJoint(folder / "joint_decision.mlmodelc", options);
  if (withFused) writeEouFused(folder / "decoder_joint_decision_fused.mlmodelc", options);
  writeVocabulary(folder / "vocab.json", options.codes);
}

namespace {

std::string listText(const std::vector<std::int64_t>& values) {
  std::string text = "[";
  for (std::size_t k = 0; k < values.size(); ++k) text += (k == 0 ? "" : ", ") + std::to_string(values[k]);
  return text + "]";
}

// Echoes the token in dimension 0 of a single output step, with zeros elsewhere. The state follows
// the same rule as in the EOU network, h counting runs and c holding the token, but has one row
// per decoder layer.
void writeNemotronDecoder(const fs::path& folder, const NemotronForgeOptions& options) {
  const std::vector<std::int64_t> state{options.decoderLayers, 1, options.decoderHidden};
  const std::string hidden = std::to_string(options.decoderHidden);
  ModelForge(R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    fed = token.reshape(-1)[0].float()
    out = torch.zeros(1, )" + hidden + R"(, 1)
    out[0, 0, 0] = fed
    return {"decoder_out": out, "h_out": h_in + 1.0, "c_out": c_in * 0.0 + fed}
)")
      .input("token", MLMultiArrayDataType::int32, {1, 1})
      .input("token_length", MLMultiArrayDataType::int32, {1})
      .input("h_in", MLMultiArrayDataType::float32, state)
      .input("c_in", MLMultiArrayDataType::float32, state)
      .output("decoder_out", MLMultiArrayDataType::float32, {1, options.decoderHidden, 1})
      .output("h_out", MLMultiArrayDataType::float32, state)
      .output("c_out", MLMultiArrayDataType::float32, state)
      .write(folder);
}

// Expects the surrounding forward to have set `chosen`, and makes it the largest logit so that an
// argmax returns it. `chosen` must be below `vocabulary`.
std::string oneHot(std::int64_t vocabulary) {
  return "    logits = torch.zeros(1, 1, 1, " + std::to_string(vocabulary) + ")\n    logits[0, 0, 0, chosen] = 1.0\n";
}

void writeNemotronJoint(const fs::path& folder, const NemotronForgeOptions& options) {
  // Blank is the last class, so the logits need blankId + 1 entries: a blank id of 1024 gives
  // 1025. Token ids in the code book must not exceed the blank id.
  const std::int64_t vocabulary = options.codes.blankId + 1;
  ModelForge forge(chooseMethod(options.codes.blankId) + R"(
def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
    chosen = self.choose(float(encoder[0, 0, 0]), int(torch.round(decoder[0, 0, 0])))
)" + oneHot(vocabulary) + R"(    return {"logits": logits}
)");
  withCodeBook(forge, options.codes)
      .input("encoder", MLMultiArrayDataType::float32, {1, options.encoderDim, 1})
      .input("decoder", MLMultiArrayDataType::float32, {1, options.decoderHidden, 1})
      .output("logits", MLMultiArrayDataType::float32, {1, 1, 1, vocabulary})
      .write(folder);
}

void writeNemotronFused(const fs::path& folder, const NemotronForgeOptions& options) {
  // The fused model has a code book and blank id of its own, so giving it other tokens than the
  // separate joint lets a test see from the output which route ran.
  const std::int64_t vocabulary = options.fusedCodes.blankId + 1;
  const std::vector<std::int64_t> state{options.decoderLayers, 1, options.decoderHidden};
  ModelForge forge(chooseMethod(options.fusedCodes.blankId) + R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor, encoder: Tensor) -> Dict[str, Tensor]:
    fed = token.reshape(-1)[0].float()
    chosen = self.choose(float(encoder[0, 0, 0]), int(fed))
)" + oneHot(vocabulary) + R"(    return {"logits": logits, "h_out": h_in + 1.0, "c_out": c_in * 0.0 + fed}
)");
  withCodeBook(forge, options.fusedCodes)
      .input("token", MLMultiArrayDataType::int32, {1, 1})
      .input("token_length", MLMultiArrayDataType::int32, {1})
      .input("h_in", MLMultiArrayDataType::float32, state)
      .input("c_in", MLMultiArrayDataType::float32, state)
      .input("encoder", MLMultiArrayDataType::float32, {1, options.encoderDim, 1})
      .output("logits", MLMultiArrayDataType::float32, {1, 1, 1, vocabulary})
      .output("h_out", MLMultiArrayDataType::float32, state)
      .output("c_out", MLMultiArrayDataType::float32, state)
      .write(folder);
}

}  // namespace

// The chunk follows preEncodeCache frames of earlier mel, so the read position is shifted past
// them: with a cache of 9, encoder frame 1 reads mel frame 9 + 8 + 4 = 21. The division by 8 drops
// an incomplete last block, which keeps the reads inside the input. cache_channel and cache_len
// each grow by 1 per run, so a state that was not carried on shows.
void writeNemotronEncoder(const fs::path& folder, const NemotronForgeOptions& options) {
  const std::int64_t total = options.preEncodeCache + options.chunkMelFrames;
  const std::int64_t frames = options.chunkMelFrames / 8;
  // zeroEncoder multiplies both channels by 0. The joint then reads code 0 in every frame and
  // looks up the first code book entry, which is not the same as silence.
  const std::string source = R"(
def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor,
            cache_len: Tensor) -> Dict[str, Tensor]:
    encoded = torch.zeros(1, )" + std::to_string(options.encoderDim) + ", " + std::to_string(frames) + R"()
    for j in range()" + std::to_string(frames) + R"():
        m = )" + std::to_string(options.preEncodeCache) + R"( + 8 * j + 4
        encoded[0, 0, j] = float(torch.round(torch.max(mel[0, :, m]) - self.level[0]))
        encoded[0, 1, j] = float(cache_len.reshape(-1)[0])
    return {"encoded": encoded * )" + (options.zeroEncoder ? "0.0" : "1.0") + R"(,
            "cache_channel_out": cache_channel + 1.0, "cache_time_out": cache_time, "cache_len_out": cache_len + 1}
)";
  ModelForge(source)
      .constant("level", {1}, {codeZeroLogMel()})
      .input("mel", MLMultiArrayDataType::float32, {1, 128, total})
      .input("mel_length", MLMultiArrayDataType::int32, {1})
      .input("cache_channel", MLMultiArrayDataType::float32, options.cacheChannelShape)
      .input("cache_time", MLMultiArrayDataType::float32, options.cacheTimeShape)
      .input("cache_len", MLMultiArrayDataType::int32, {1})
      .output("encoded", MLMultiArrayDataType::float32, {1, options.encoderDim, frames})
      .output("cache_channel_out", MLMultiArrayDataType::float32, options.cacheChannelShape)
      .output("cache_time_out", MLMultiArrayDataType::float32, options.cacheTimeShape)
      .output("cache_len_out", MLMultiArrayDataType::int32, {1})
      .write(folder);
}

void writeNemotronModels(const fs::path& folder, const NemotronForgeOptions& options) {
  writeNemotronEncoder(folder / "encoder" / "encoder_int8.mlmodelc", options);
  writeNemotronDecoder(folder / "decoder.mlmodelc", options);
  writeNemotronJoint(folder / "joint.mlmodelc", options);
  if (options.withFused) writeNemotronFused(folder / "decoder_joint.mlmodelc", options);
  StreamingCodeBook all = options.codes;
  // The fused book's codeTokens are added whether or not the fused model is written, so that its
  // plain tokens have text too. writeVocabulary drops the duplicates and the negative entries.
  all.codeTokens.insert(all.codeTokens.end(), options.fusedCodes.codeTokens.begin(), options.fusedCodes.codeTokens.end());
  writeVocabulary(folder / "tokenizer.json", all);
  if (options.withMetadata) {
    // The numbers come from the same options as the model shapes, so the two agree. vocab_size
    // leaves out blank and so equals blank_idx, one less than the length of the joint's logits.
    // total_mel_frames is the encoder's whole input: a cache of 9 and a chunk of 56 give 65.
    const std::string json =
        "{\"sample_rate\": 16000, \"mel_features\": 128, \"chunk_mel_frames\": " + std::to_string(options.chunkMelFrames) +
        ", \"chunk_ms\": " + std::to_string(options.chunkMs) + ", \"pre_encode_cache\": " +
        std::to_string(options.preEncodeCache) + ", \"total_mel_frames\": " +
        std::to_string(options.preEncodeCache + options.chunkMelFrames) + ", \"vocab_size\": " +
        std::to_string(options.codes.blankId) + ", \"blank_idx\": " + std::to_string(options.codes.blankId) +
        ", \"encoder_dim\": " + std::to_string(options.encoderDim) + ", \"decoder_hidden\": " +
        std::to_string(options.decoderHidden) + ", \"decoder_layers\": " + std::to_string(options.decoderLayers) +
        ", \"cache_channel_shape\": " + listText(options.cacheChannelShape) + ", \"cache_time_shape\": " +
        listText(options.cacheTimeShape) + "}";
    std::ofstream(folder / "metadata.json", std::ios::binary) << json;
  }
}

}  // namespace testsupport
