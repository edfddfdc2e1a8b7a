/*
 * Writes Paraformer and SenseVoice model sets whose output is planned through the audio itself.
 * Two levels per 960-sample frame pass through the preprocessor into features 0 and 1, and the
 * encoders carry them on to alphas and token picks. The decoder and the SenseVoice encoder score
 * each id by its negated distance from the planned number, so the largest logit is the planned
 * token. The scales 32768, 64 and 4 are repeated across scripts and audio helpers, and only agree
 * as long as they change together.
 */
#include "tests/support/OfflineAsrForge.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

#include "tests/support/ModelForge.hpp"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

using DataType = ModelForge::DataType;
constexpr std::int64_t featureDim = 560;
// The first bucket, 128, is also the default length in the encoder and alpha output shapes, and
// gives the 132 rows (128 + 4) declared for SenseVoice.
const std::vector<std::int64_t> bucketLengths = {128, 256, 512, 1024, 1800};

std::vector<std::vector<std::int64_t>> speechShapes() {
  std::vector<std::vector<std::int64_t>> shapes;
  for (const std::int64_t bucket : bucketLengths) shapes.push_back({1, bucket, featureDim});
  return shapes;
}

std::string number(std::int64_t value) { return std::to_string(value); }

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

}  // namespace

void writeOfflinePreprocessor(const fs::path& folder, const OfflineForgeOptions& options) {
  // Samples beyond the last whole frame are dropped: 2000 samples give 2 frames and leave 80
  // unused. The width must be at least 2, since both half means are written into the first two
  // columns.
  ModelForge(R"(
def forward(self, waveform: Tensor) -> Dict[str, Tensor]:
    t = waveform.size(1) // 960
    halves = waveform[0, : t * 960].reshape(t, 2, 480).mean(2)
    features = torch.zeros([1, t, )" + number(options.featureWidth) + R"(])
    features[0, :, 0:2] = halves
    return {"features": features}
)")
      .rangedInput("waveform", DataType::float32, {1, 960}, {{1, 1}, {1, -1}})
      .output("features", DataType::float32, {1, 1, options.featureWidth})
      .write(folder);
}

void writeParaformerEncoder(const fs::path& folder, const OfflineForgeOptions& options) {
  // This text lands inside a slice, so it can only shorten the output: a count above the bucket
  // still returns the bucket's rows.
  const std::string rows = options.encoderFrames < 0 ? "b" : number(options.encoderFrames);
  // Four columns are written, so encoderWidth must be at least 4. Column 3 marks the real rows and
  // is what the decoder checks its length against. A bucket of 128 shows up in column 2 as
  // 0.03125.
  ModelForge(R"(
def forward(self, speech: Tensor, speech_lengths: Tensor) -> Dict[str, Tensor]:
    b = speech.size(1)
    out = torch.zeros([1, b, )" + number(options.encoderWidth) + R"(])
    out[0, :, 0] = speech[0, :, 0] / 32768.0
    out[0, :, 1] = speech[0, :, 1] / 32768.0
    out[0, :, 2] = float(b) / 4096.0
    out[0, :, 3] = (torch.arange(b) < speech_lengths[0]).float()
    return {"enc_out": out[:, : )" + rows + R"(, :].contiguous()}
)")
      .enumeratedInput("speech", DataType::float32, speechShapes())
      .input("speech_lengths", DataType::int32, {1})
      .output("enc_out", options.halfEncoder ? DataType::float16 : DataType::float32, {1, 128, options.encoderWidth})
      .write(folder);
}

void writeParaformerCifAlphas(const fs::path& folder, const OfflineForgeOptions& options) {
  // Either an expression evaluated in the script or a fixed number; as a slice end it can shorten
  // the alphas but not lengthen them.
  const std::string count = options.alphaCount < 0 ? "enc_out.size(1)" : number(options.alphaCount);
  ModelForge(R"(
def forward(self, enc_out: Tensor) -> Dict[str, Tensor]:
    return {"alphas": 4.0 * enc_out[:, : )" + count + R"(, 0].contiguous()}
)")
      .rangedInput("enc_out", options.halfEncoder ? DataType::float16 : DataType::float32, {1, 128, options.encoderWidth},
                   {{1, 1}, {1, -1}, {options.encoderWidth, options.encoderWidth}})
      .output("alphas", DataType::float32, {1, 128})
      .write(folder);
}

void writeParaformerDecoder(const fs::path& folder, const OfflineForgeOptions& options) {
  const std::string v = number(paraformerForgeVocabulary);
  // A length of 0 skips the first check and 512 the second, because there is no row before or
  // after to look at. A level of 7/64 gives code 7, whose logit is 0 while its neighbours get -1.
  // With a wrong length the code becomes 39, so the error shows up as another token. Codes pushed
  // past 63 land on 63, the nearest id.
  ModelForge(R"(
def forward(self, enc: Tensor, elen: Tensor, ac: Tensor, tn: Tensor) -> Dict[str, Tensor]:
    e = int(elen[0])
    ok = True
    if e > 0:
        ok = bool(enc[0, e - 1, 3] == 1.0)
    if ok and e < 512:
        ok = bool(enc[0, e, 3] == 0.0)
    shift = 0.0
    if not ok:
        shift = 32.0
    codes = torch.round(ac[0, :, 1] * 64.0) + shift
    ids = torch.arange()" + v + R"().float()
    logits = -torch.abs(codes.reshape(128, 1) - ids.reshape(1, )" + v + R"())
    return {"logits": logits.reshape(1, 128, )" + v + R"()[:, : )" + number(options.logitRows) + R"(, :].contiguous()}
)")
      .input("enc", DataType::float32, {1, 512, 512})
      .input("elen", DataType::int32, {1})
      .input("ac", DataType::float32, {1, 128, 512})
      .input("tn", DataType::int32, {1})
      .output("logits", options.halfLogits ? DataType::float16 : DataType::float32,
              {1, options.logitRows, paraformerForgeVocabulary})
      .write(folder);
}

void writeSenseVoiceEncoder(const fs::path& folder, const OfflineForgeOptions& options) {
  const std::string v = number(senseVoiceForgeVocabulary);
  // Only the reshape in the script changes; the declared output shape keeps rank 3 in both cases.
  const std::string layout = options.flatLogits ? "[b + 4, " + v + "]" : "[1, b + 4, " + v + "]";
  // The four query steps come first, so audio frame t is answered in row t + 4. Language 3 picks
  // id 4. Padding is replaced by 17 before scoring, so a length passed wrongly shows up as "X" or
  // as missing tokens.
  ModelForge(R"(
def forward(self, speech: Tensor, speech_lengths: Tensor, language: Tensor, textnorm: Tensor) -> Dict[str, Tensor]:
    b = speech.size(1)
    codes = torch.round(speech[0, :, 1] / 32768.0 * 64.0)
    codes = torch.where(torch.arange(b) < speech_lengths[0], codes, torch.full_like(codes, 17.0))
    query = torch.cat([language.float() + 1.0, torch.tensor([7.0, 9.0]), textnorm.float() - 3.0])
    steps = torch.cat([query, codes])
    ids = torch.arange()" + v + R"().float()
    logits = -torch.abs(steps.reshape(b + 4, 1) - ids.reshape(1, )" + v + R"())
    return {"ctc_logits": logits.reshape()" + layout + R"()}
)")
      .enumeratedInput("speech", DataType::float32, speechShapes())
      .input("speech_lengths", DataType::int32, {1})
      .input("language", DataType::int32, {1})
      .input("textnorm", DataType::int32, {1})
      .output("ctc_logits", options.halfLogits ? DataType::float16 : DataType::float32,
              {1, 132, senseVoiceForgeVocabulary})
      .write(folder);
}

std::vector<std::string> paraformerForgePieces() {
  std::vector<std::string> pieces = {"<blank>", "<s>", "</s>", "中", "文", "hel@@", "\u2581lo", "\u2581hello",
                                     "\u2581world"};
  // The index is the id, so filling starts at the current size and the first filler is "p9". A
  // piece inserted above shifts the ids after it.
  for (auto i = static_cast<std::int64_t>(pieces.size()); i < paraformerForgeVocabulary; ++i) {
    pieces.push_back("p" + number(i));
  }
  return pieces;
}

std::vector<std::string> senseVoiceForgePieces() {
  // The order is tied to the encoder script, which picks 7, 9, 11, 12 and 17 by number.
  std::vector<std::string> pieces = {"<blank>",      "<|zh|>",      "<|en|>",   "<|yue|>",   "<|ja|>",
                                     "<|ko|>",       "<|nospeech|>", "<|NEUTRAL|>", "<|HAPPY|>", "<|Speech|>",
                                     "<|BGM|>",      "<|withitn|>", "<|woitn|>", "\u2581hello", "\u2581world",
                                     "中",           "文",          "X"};
  for (auto i = static_cast<std::int64_t>(pieces.size()); i < senseVoiceForgeVocabulary; ++i) {
    pieces.push_back("w" + number(i));
  }
  return pieces;
}

void writeParaformerSet(const fs::path& folder, const OfflineForgeOptions& options, bool int8) {
  writeOfflinePreprocessor(folder / "ParaformerPreprocessor.mlmodelc", options);
  writeParaformerCifAlphas(folder / "ParaformerCifAlphas.mlmodelc", options);
  // Both precisions get the same scripts and options, so they answer alike and differ only in file
  // name.
  for (const std::string& suffix : int8 ? std::vector<std::string>{"", "_int8"} : std::vector<std::string>{""}) {
    writeParaformerEncoder(folder / ("ParaformerEncoder" + suffix + ".mlmodelc"), options);
    writeParaformerDecoder(folder / ("ParaformerDecoder" + suffix + ".mlmodelc"), options);
  }
  writeText(folder / "vocab.json", nlohmann::json(paraformerForgePieces()).dump());
}

void writeSenseVoiceSet(const fs::path& folder, const OfflineForgeOptions& options) {
  writeOfflinePreprocessor(folder / "SenseVoicePreprocessor.mlmodelc", options);
  for (const char* name : {"SenseVoiceSmall", "SenseVoiceSmall_int8", "SenseVoiceSmall_fp32"}) {
    writeSenseVoiceEncoder(folder / (std::string(name) + ".mlmodelc"), options);
  }
  nlohmann::json vocabulary = nlohmann::json::object();
  const auto pieces = senseVoiceForgePieces();
  // Keys are ids as text and the object sorts them as strings, "10" before "2", so the file's
  // order is not the id order.
  for (std::size_t i = 0; i < pieces.size(); ++i) vocabulary[std::to_string(i)] = pieces[i];
  writeText(folder / "vocab.json", vocabulary.dump());
}

std::vector<float> offlineScriptedAudio(const std::vector<std::pair<float, float>>& frames) {
  std::vector<float> audio;
  audio.reserve(frames.size() * offlineSamplesPerFrame);
  for (const auto& [first, second] : frames) {
    // A frame (0.25, 0.109375) becomes 480 samples of each level, which the models read as alpha 1
    // and token 7.
    audio.insert(audio.end(), offlineSamplesPerFrame / 2, first);
    audio.insert(audio.end(), offlineSamplesPerFrame / 2, second);
  }
  return audio;
}

std::vector<std::pair<float, float>> paraformerFrames(const std::vector<ParaformerSpokenToken>& tokens) {
  std::vector<std::pair<float, float>> frames;
  for (const auto& token : tokens) {
    // Each frame of a token repeats the same id level, so weights that add up to 1 give that level
    // back. Token 7 with alphas 0.5, 0.5 gives two frames of (0.125, 0.109375). A token without
    // alphas adds no frame.
    for (const float alpha : token.alphas) frames.emplace_back(alpha / 4.0F, static_cast<float>(token.id) / 64.0F);
  }
  return frames;
}

}  // namespace testsupport
