/*
 * Writes small scripted models that pass a planned token sequence from audio levels through to
 * logits. The preprocessor averages samples into mel band 0, the encoder averages that band into
 * channel 0, the decoder turns the channel back into token ids and checks the ids fed to it, and
 * the projection gives the nearest id the top logit. Numbers from the options are spliced into the
 * script text, so the scripts and the declared shapes must change together. The vocabulary and
 * audio helpers use the same ids and frame size as the models.
 */
#include "tests/support/CanaryForge.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

#include "tests/support/ModelForge.hpp"

namespace testsupport {

namespace fs = std::filesystem;
using DataType = platform::ml::MLMultiArrayDataType;

namespace {

// Formats the ids as a list literal for the decoder script, such as "[7, 4]"; no values give "[]".
std::string list(const std::vector<std::int32_t>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(values[i]);
  return text + "]";
}

}  // namespace

// The reshape to 1500 rows of 160 needs exactly 240000 samples, so shorter audio must be padded
// before the call. audio_length changes only the reported length: 16000 samples give 16000 / 160 +
// 1 = 101.
void writeCanaryPreprocessor(const fs::path& folder) {
  ModelForge(R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    n = int(audio_length.reshape(-1)[0].item())
    mel = torch.zeros(1, 128, 1501)
    mel[0, 0, :1500] = audio_signal.reshape(1500, 160).mean(1)
    return {"processed": mel, "processed_length": torch.full([1], n // 160 + 1).int()}
)")
      .input("audio_signal", DataType::float32, {1, 240000})
      .input("audio_length", DataType::int32, {1})
      .output("processed", DataType::float32, {1, 128, 1501})
      .output("processed_length", DataType::int32, {1})
      .write(folder);
}

// Three zeros extend the 1501 mel frames to 1504 = 188 × 8, so they split evenly into encoder
// frames. The last group holds only four frames of audio, so a level that fills the whole buffer
// comes out halved there. encoderFrames cuts the 188 levels and cannot exceed them, or the
// assignment in the script fails on its shape.
void writeCanaryEncoder(const fs::path& folder, const CanaryForgeOptions& options) {
  const std::string rows = std::to_string(options.encoderFrames);
  std::string length;
  // Rounds up to whole encoder frames: 101 mel frames give 108 // 8 = 13, and the full 1501 give
  // 188.
  if (options.encoderLength == -1) {
    length = "    out[\"encoder_length\"] = torch.full([1], (fl + 7) // 8).int()\n";
  } else if (options.encoderLength != -2) {
    length = "    out[\"encoder_length\"] = torch.full([1], " + std::to_string(options.encoderLength) + ").int()\n";
  }
  ModelForge forge(R"(
def forward(self, features: Tensor, features_length: Tensor) -> Dict[str, Tensor]:
    fl = int(features_length.reshape(-1)[0].item())
    band = torch.cat([features[0, 0, :], torch.zeros(3)])
    enc = torch.zeros(1, )" + rows + R"(, 1024)
    levels = band.reshape(188, 8).mean(1)
    enc[0, :, 0] = levels[:)" + rows + R"(]
    out: Dict[str, Tensor] = {"encoder": enc}
)" + length + R"(    return out
)");
  forge.input("features", DataType::float32, {1, 128, 1501})
      .input("features_length", DataType::int32, {1})
      .output("encoder", options.encoderType, {1, options.encoderFrames, 1024});
  // For -2 the script line above is left empty as well, so the returned dictionary and the
  // declared outputs agree.
  if (options.encoderLength != -2) forge.output("encoder_length", DataType::int32, {1});
  forge.write(folder);
}

// With a prompt of 10 ids and the plan 10, 12, position 9 answers 10, position 10 answers 12 and
// position 11 answers 3. Positions before 9 are clamped to the first planned token. Rounding after
// the factor 1000 absorbs the small float error of the averaging. The L + 1 end tokens appended to
// the plan keep each index in range even when nothing is planned. Feeding back more tokens than
// the plan holds counts as a fault, as does a mask that covers less than the prompt.
void writeCanaryDecoder(const fs::path& folder, const CanaryForgeOptions& options) {
  const std::string promptLength = std::to_string(options.prompt.size());
  const std::string width = std::to_string(options.decoderWidth);
  ModelForge forge(R"(
def forward(self, input_ids: Tensor, decoder_mask: Tensor, encoder_embeddings: Tensor, encoder_mask: Tensor) -> Dict[str, Tensor]:
    L = input_ids.size(1)
    P = )" + promptLength + R"(
    rounded = torch.round(encoder_embeddings[0, :, 0] * 1000.0)
    planned = (rounded >= 5.0) & (encoder_mask[0] > 0.5)
    tokens = rounded[planned]
    m = tokens.size(0)
    padded = torch.cat([tokens, torch.full([L + 1], 3.0)])
    idx = (torch.arange(L) + 1 - P).clamp(min=0)
    h0 = padded[idx]
    ids = input_ids[0].float()
    dm = decoder_mask[0]
    filled = int(dm.sum().item())
    ok = True
    if filled < P:
        ok = False
    else:
        expected = torch.tensor()" + list(options.prompt) + R"().float()
        if P > 0 and not torch.equal(ids[:P], expected):
            ok = False
        if not bool((dm[:filled] == 1.0).all()) or not bool((dm[filled:] == 0.0).all()):
            ok = False
        k = filled - P
        if k > m:
            ok = False
        elif k > 0 and not torch.equal(ids[P:filled], tokens[:k]):
            ok = False
        if not bool((ids[filled:] == 0.0).all()):
            ok = False
    if not ok:
        h0 = h0 * 0.0 + )" + std::to_string(canaryForgeFaultToken) + R"(.0
    out = torch.zeros(1, L, )" + width + R"()
    out[0, :, 0] = h0
    return {"decoder": out}
)");
  const std::int64_t l = options.sequenceLength;
  if (options.declareSequenceLength) {
    forge.input("input_ids", DataType::int32, {1, l}).input("decoder_mask", DataType::float32, {1, l});
  } else {
    // An empty default shape: only the ranges bound the sequence.
    forge.rangedInput("input_ids", DataType::int32, {}, {{1, 1}, {1, -1}})
        .rangedInput("decoder_mask", DataType::float32, {}, {{1, 1}, {1, -1}});
  }
  // The script sizes its result by the ids it is fed, while the declared output keeps length l in
  // both cases above.
  forge.input("encoder_embeddings", DataType::float32, {1, 188, 1024})
      .input("encoder_mask", DataType::float32, {1, 188})
      .output("decoder", options.decoderType, {1, l, options.decoderWidth})
      .write(folder);
}

// Only channel 0 of the hidden state matters. For 10.0, id 10 gets logit 0, ids 9 and 11 get -1,
// and the rest fall off with distance.
void writeCanaryProjection(const fs::path& folder, const CanaryForgeOptions& options) {
  ModelForge(R"(
def forward(self, hidden: Tensor) -> Dict[str, Tensor]:
    v = torch.arange()" + std::to_string(canaryForgeVocabulary) + R"().float()
    return {"logits": (-(v - hidden[0, 0]).abs()).reshape(1, -1)}
)")
      .input("hidden", DataType::float32, {1, 1024})
      .output("logits", options.logitsType, {1, canaryForgeVocabulary})
      .write(folder);
}

std::map<std::int64_t, std::string> canaryForgePieces() {
  std::map<std::int64_t, std::string> pieces{
      {0, "<unk>"},         {2, "<pad>"},        {3, "<|endoftext|>"}, {4, "<|startoftranscript|>"},
      {6, "\u2581gap"},     {10, "\u2581hello"}, {11, ","},            {12, "\u2581world"},
      {13, "\u2581<|"},     {7, "en|>"}, {14, "\u2581the"},   {15, "\u2581quick"},  {16, "\u2581brown"},
      {17, "\u2581fox"},    {18, "s"},           {19, "."}};
  // Runs before the assignments below, which overwrite the generic pieces of 200 and 300; moved
  // after them, it would undo both.
  for (std::int64_t id = 20; id < 1000; ++id) pieces[id] = "\u2581w" + std::to_string(id);
  pieces[200] = "\u2581one";
  pieces[300] = "\u2581two";
  pieces[canaryForgeFaultToken] = "\u2581FAULT";
  return pieces;
}

// Keys are ids in decimal text, and the JSON object sorts them as text ("10" before "2"), so a
// reader must go by key and not by position.
std::string canaryForgeVocabularyJson() {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [id, piece] : canaryForgePieces()) object[std::to_string(id)] = piece;
  return object.dump();
}

void writeCanarySet(const fs::path& folder, const CanaryForgeOptions& options) {
  fs::create_directories(folder);
  writeCanaryPreprocessor(folder / "Preprocessor.mlmodelc");
  // The three precisions get the same scripts and options and differ only in folder name, so a
  // test can tell them apart by path but not by result.
  for (const std::string suffix : {"", "Int4", "Int8"}) {
    writeCanaryEncoder(folder / ("Encoder" + suffix + ".mlmodelc"), options);
    writeCanaryDecoder(folder / ("Decoder" + suffix + ".mlmodelc"), options);
  }
  writeCanaryProjection(folder / "Projection.mlmodelc", options);
  std::ofstream(folder / "vocab.json") << canaryForgeVocabularyJson();
}

// Token 10 becomes 1280 samples of 0.01. The result is as long as the plan and is not padded: 187
// frames give 239360 samples, 640 short of the preprocessor's input.
std::vector<float> canaryScriptedAudio(const std::vector<std::int64_t>& frameTokens) {
  std::vector<float> audio;
  audio.reserve(frameTokens.size() * canaryForgeSamplesPerFrame);
  for (const std::int64_t token : frameTokens) {
    audio.insert(audio.end(), canaryForgeSamplesPerFrame, static_cast<float>(token) / 1000.0F);
  }
  return audio;
}

}  // namespace testsupport
