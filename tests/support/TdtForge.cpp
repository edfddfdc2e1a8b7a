/*
 * Builds tiny models whose results a test can work out by hand. The model functions are assembled
 * here as source text, with sizes pasted in from the options, and handed to ModelForge along with
 * matching input and output declarations, so a change to a body usually needs the same change in
 * its declarations. A planned frame becomes a feature vector, travels through an encoder output,
 * and is decoded again by the generated joint, which relies on the same feature layout. The second
 * half generates the front end that turns audio into such encoder frames, either by plain
 * arithmetic or from codes held in the audio. writeTdtSet puts both halves and a vocabulary into
 * one folder.
 */
#include "tests/support/TdtForge.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/support/ModelForge.hpp"

namespace testsupport {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Feature layout shared by writeTdtJoint and tdtFrameFeatures: feature 0 is the token count,
// feature 1 the blank's duration class, then come three slots of token, duration class and
// probability, so the top-K ids start at 2 + 3 * 3 = 11. The offsets inside a slot are written out
// as literals in both places and must change together.
constexpr std::int64_t slots = 3;
constexpr std::int64_t topKBase = 2 + 3 * slots;  // first top-K id in a frame's features

// Gives the sizes without brackets, to be pasted between the parentheses of a generated reshape:
// {1, 640, 1} becomes "1, 640, 1".
std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text;
  for (std::size_t k = 0; k < shape.size(); ++k) text += (k == 0 ? "" : ", ") + std::to_string(shape[k]);
  return text;
}

}  // namespace

void writeTdtPredictionNetwork(const fs::path& folder, const TdtForgeOptions& options) {
  const std::vector<std::int64_t> decoderShape =
      options.decoderTimeMajor ? std::vector<std::int64_t>{1, 1, 640} : std::vector<std::int64_t>{1, 640, 1};
  // The clone matters: reshape may return a view of h_out, and writing the token into element 0
  // would then change the returned state too. Multiplying c_in by 0 keeps its shape while the
  // token fills it. Fed 7 and then 9 from a zeroed state, the second run returns h_out full of 2,
  // c_out full of 9, and a decoder column of 9, 2, 2 and so on.
  const std::string source = R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    token = targets.reshape(-1)[0].float()
    h_out = h_in + 1.0
    c_out = c_in * 0.0 + token
    column = h_out[0].reshape(640).clone()
    column[0] = token
    return {"decoder": column.reshape()" + shapeText(decoderShape) + R"(), "h_out": h_out, "c_out": c_out}
)";
  const std::vector<std::int64_t> stateShape{options.layers, 1, 640};
  ModelForge(source)
      .input("targets", MLMultiArrayDataType::int32, {1, 1})
      .input("target_length", MLMultiArrayDataType::int32, {1})
      .input("h_in", MLMultiArrayDataType::float32, stateShape)
      .input("c_in", MLMultiArrayDataType::float32, stateShape)
      .output("decoder", MLMultiArrayDataType::float32, decoderShape)
      .output("h_out", MLMultiArrayDataType::float32, stateShape)
      .output("c_out", MLMultiArrayDataType::float32, stateShape)
      .write(folder);
}

void writeTdtJoint(const fs::path& folder, const TdtForgeOptions& options) {
  // The plan must fit into one encoder frame: topK = 5 needs 11 + 10 = 21 features and fits the
  // default 24, while topK = 7 needs 25 and throws.
  if (options.hiddenSize < topKBase + 2 * options.topK) throw std::invalid_argument("hidden size too small for the plan");
  const std::string decision = shapeText(options.decisionShape);
  // Stays empty without top-K, so that the generated body returns just the outputs declared
  // further down under the same condition.
  std::string topK;
  if (options.topK > 0) {
    const std::string k = std::to_string(options.topK);
    // The logits follow directly after the ids: with topK = 5 the slices are f[11:11 + 5] and
    // f[16:16 + 5].
    const std::string ids = std::to_string(topKBase);
    const std::string logits = std::to_string(topKBase + options.topK);
    topK = "    out[\"top_k_ids\"] = f[" + ids + ":" + ids + " + " + k + "].reshape(1, " + k + ").int()\n" +
           "    out[\"top_k_logits\"] = f[" + logits + ":" + logits + " + " + k + "].reshape(1, " + k + ")\n";
  }
  // The joint keeps no state: it finds its place in the plan from the echoed token alone. For a
  // plan of 5, 9 an echo of 5 gives nxt = 1 and emits 9, an echo of 9 gives nxt = 2 = n and emits
  // the blank, and an unrelated echo leaves nxt at 0 and emits 5. The loop keeps the last match,
  // so the tokens of one frame must differ: in 5, 9, 5 the first 5 would already lead to the
  // blank. Terms like f[0] * 0.0 make the constants tensors, so reshape works in either branch.
  const std::string source = R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    f = encoder_step.reshape(-1)
    echo = int(decoder_step.reshape(-1)[0].item())
    n = int(f[0].item())
    nxt = 0
    for i in range()" + std::to_string(slots) + R"():
        if i < n and int(f[2 + 3 * i].item()) == echo:
            nxt = i + 1
    token = f[0] * 0.0 + )" + std::to_string(options.blankId) + R"(.0
    dur = f[1]
    prob = f[0] * 0.0 + 1.0
    if nxt < n:
        token = f[2 + 3 * nxt]
        dur = f[3 + 3 * nxt]
        prob = f[4 + 3 * nxt]
    out = {"token_id": token.reshape()" + decision + R"().int(), "token_prob": prob.reshape()" + decision +
                             R"(), "duration": dur.reshape()" + decision + R"().int()}
)" + topK + R"(    return out
)";
  ModelForge forge(source);
  forge.input("encoder_step", MLMultiArrayDataType::float32, {1, options.hiddenSize, 1})
      .input("decoder_step", MLMultiArrayDataType::float32, {1, 640, 1})
      .output("token_id", MLMultiArrayDataType::int32, options.decisionShape)
      .output("token_prob", MLMultiArrayDataType::float32, options.decisionShape)
      .output("duration", MLMultiArrayDataType::int32, options.decisionShape);
  if (options.topK > 0) {
    forge.output("top_k_ids", MLMultiArrayDataType::int32, {1, options.topK})
        .output("top_k_logits", MLMultiArrayDataType::float32, {1, options.topK});
  }
  forge.write(folder);
}

// Both models get the same options. The joint's size check runs second, so when it throws, the
// prediction network has already been handled.
TdtModelFolders writeTdtModels(const fs::path& root, const TdtForgeOptions& options) {
  TdtModelFolders folders{root / "Decoder.mlmodelc", root / "JointDecision.mlmodelc"};
  writeTdtPredictionNetwork(folders.decoder, options);
  writeTdtJoint(folders.joint, options);
  return folders;
}

// Inverse of the joint's decoding. hiddenSize must cover the highest index written, which takes 11
// + 2 * topK values for a full plan; unused features stay 0.
std::vector<float> tdtFrameFeatures(const TdtPlannedFrame& frame, const TdtForgeOptions& options) {
  // A fourth token would land on features 11 to 13, where the top-K lists begin.
  if (frame.tokens.size() > static_cast<std::size_t>(slots)) throw std::invalid_argument("at most three tokens a frame");
  std::vector<float> features(static_cast<std::size_t>(options.hiddenSize), 0.0F);
  features[0] = static_cast<float>(frame.tokens.size());
  features[1] = static_cast<float>(frame.blankDurationClass);
  for (std::size_t i = 0; i < frame.tokens.size(); ++i) {
    // Slot 1, for example, fills features 5, 6 and 7.
    features[2 + 3 * i] = static_cast<float>(frame.tokens[i].token);
    features[3 + 3 * i] = static_cast<float>(frame.tokens[i].durationClass);
    features[4 + 3 * i] = frame.tokens[i].probability;
  }
  if (options.topK > 0) {
    const auto k = static_cast<std::size_t>(options.topK);
    for (std::size_t i = 0; i < k; ++i) {
      // Lists shorter than topK are filled up with zeros, and entries past topK are dropped.
      features[topKBase + i] = i < frame.topKIds.size() ? static_cast<float>(frame.topKIds[i]) : 0.0F;
      features[topKBase + k + i] = i < frame.topKLogits.size() ? frame.topKLogits[i] : 0.0F;
    }
  }
  return features;
}

std::shared_ptr<MLMultiArray> tdtEncoderOutput(const std::vector<TdtPlannedFrame>& frames,
                                               const TdtForgeOptions& options, bool hiddenFirst) {
  const auto count = static_cast<std::int64_t>(frames.size());
  const std::int64_t hidden = options.hiddenSize;
  auto array = MLMultiArray::make(hiddenFirst ? std::vector<std::int64_t>{1, hidden, count}
                                              : std::vector<std::int64_t>{1, count, hidden},
                                  MLMultiArrayDataType::float32);
  float* data = array->data<float>();
  for (std::int64_t t = 0; t < count; ++t) {
    const auto features = tdtFrameFeatures(frames[static_cast<std::size_t>(t)], options);
    for (std::int64_t h = 0; h < hidden; ++h) {
      // Row-major index with the batch size of 1 left out. With 3 frames of 24 features, feature 2
      // of frame 1 is element 2 * 3 + 1 = 7 when hidden comes first, and 1 * 24 + 2 = 26
      // otherwise.
      data[hiddenFirst ? h * count + t : t * hidden + h] = features[static_cast<std::size_t>(h)];
    }
  }
  return array;
}

}  // namespace testsupport

namespace testsupport {

namespace {

// The preprocessor's body: `mel` and `mel_length` from the audio inputs.
std::string preprocessorBody(std::int64_t melBins) {
  // Only a fragment: the caller supplies the def line and the return, so the separate and the
  // fused preprocessor share it. The frame count follows the buffer size, mel_length the declared
  // length: 16000 declared samples in a buffer of 240000 give 1501 frames, each holding 16.0, and
  // a mel_length of 101.
  return R"(
    n = audio_signal.size(1)
    frames = n // 160 + 1
    length = audio_length.reshape(-1)[0].float()
    mel = audio_signal.new_zeros([1, )" + std::to_string(melBins) + R"(, frames]) + length / 1000.0
    mel_length = (audio_length // 160 + 1).int()
)";
}

// The encoder's body: `encoder` and `encoder_length` from `mel` and `mel_length`.
std::string encoderBody(std::int64_t hiddenSize) {
  // Expects mel and mel_length as local names, be they arguments or left by preprocessorBody. A
  // column of 1 to hiddenSize times a row of picked values broadcasts to [hidden, T]; arange
  // leaves out its end, hence the + 1. With a mel of 16.0 throughout, row 0 holds 16 and row 1
  // holds 32.
  return R"(
    picked = mel[0, 0, ::8]
    rows = torch.arange(1, )" + std::to_string(hiddenSize + 1) + R"().float().reshape()" + std::to_string(hiddenSize) + R"(, 1)
    encoder = (rows * picked.reshape(1, -1)).reshape(1, )" + std::to_string(hiddenSize) + R"(, -1)
    encoder_length = ((mel_length - 1) // 8 + 1).int()
)";
}

// Both counts must agree with the arithmetic in the generated bodies, as they become declared
// shapes: 15000 ms gives 1501 mel frames, and taking every 8th of those gives 1500 / 8 + 1 = 188
// encoder frames.
std::int64_t melFramesFor(std::int64_t milliseconds) { return milliseconds / 10 + 1; }
std::int64_t encoderFramesFor(std::int64_t melFrames) { return (melFrames - 1) / 8 + 1; }

using DataType = platform::ml::MLMultiArrayDataType;

// The upper bound of 240000 samples yields 240000 / 160 + 1 = 1501 mel frames, the size the
// preprocessors declare for their outputs.
void declareAudioInputs(ModelForge& forge) {
  forge.rangedInput("audio_signal", DataType::float32, {1, 240000}, {{1, 1}, {1, 240000}})
      .input("audio_length", DataType::int32, {1});
}

}  // namespace

void writeTdtPreprocessor(const fs::path& folder, const TdtFrontEndOptions& options) {
  const std::string source = R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:)" +
                             preprocessorBody(options.melBins) + R"(    return {"mel": mel, "mel_length": mel_length}
)";
  ModelForge forge(source);
  declareAudioInputs(forge);
  forge.output("mel", DataType::float32, {1, options.melBins, 1501})
      .output("mel_length", DataType::int32, {1})
      .write(folder);
}

void writeTdtEncoder(const fs::path& folder, const TdtFrontEndOptions& options) {
  // One list drives both the source and the declarations, so names and window lengths cannot drift
  // apart. A ladder entry of 5000 becomes "enc_5000ms" with 501 mel frames and 63 encoder frames.
  std::vector<std::pair<std::string, std::int64_t>> functions{{"forward", options.defaultMilliseconds}};
  for (const auto ms : options.ladderMilliseconds) functions.emplace_back("enc_" + std::to_string(ms) + "ms", ms);
  for (const auto& name : options.extraFunctions) functions.emplace_back(name, options.defaultMilliseconds);
  std::string source;
  for (const auto& [name, ms] : functions) {
    source += "\ndef " + name + "(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:" +
              encoderBody(options.hiddenSize) + "    return {\"encoder\": encoder, \"encoder_length\": encoder_length}\n";
  }
  ModelForge forge(source);
  for (const auto& [name, ms] : functions) {
    const auto frames = melFramesFor(ms);
    forge.function(name)
        .input("mel", DataType::float32, {1, options.melBins, frames})
        .input("mel_length", DataType::int32, {1})
        .output("encoder", DataType::float32, {1, options.hiddenSize, encoderFramesFor(frames)})
        .output("encoder_length", DataType::int32, {1});
  }
  forge.write(folder);
}

// The preprocessor fragment has to come first, since the encoder fragment reads the mel and
// mel_length it leaves behind.
void writeTdtFusedPreprocessor(const fs::path& folder, const TdtFrontEndOptions& options) {
  const std::string source = R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:)" +
                             preprocessorBody(options.melBins) + encoderBody(options.hiddenSize) +
                             R"(    return {"encoder": encoder, "encoder_length": encoder_length}
)";
  ModelForge forge(source);
  declareAudioInputs(forge);
  forge.output("encoder", DataType::float32, {1, options.hiddenSize, encoderFramesFor(1501)})
      .output("encoder_length", DataType::int32, {1})
      .write(folder);
}

// A given piece replaces the generated one whole, so it must bring its own word-start mark if it
// needs one. Ids outside the vocabulary are ignored. Only quotes and backslashes are escaped, so
// given pieces must not contain control characters.
std::string tdtVocabularyJson(std::int64_t vocabularySize, const std::map<std::int64_t, std::string>& pieces) {
  std::string json = "[";
  for (std::int64_t id = 0; id < vocabularySize; ++id) {
    const auto given = pieces.find(id);
    std::string piece = std::string(id % 10 == 0 ? "\u2581" : "") + "t" + std::to_string(id);
    if (given != pieces.end()) {
      piece.clear();
      for (const char c : given->second) {
        if (c == '"' || c == '\\') piece += '\\';
        piece += c;
      }
    }
    json += (id == 0 ? "\"" : ",\"") + piece + "\"";
  }
  return json + "]";
}

std::vector<float> tdtScriptedAudio(const std::vector<int>& blockCodes, std::size_t sampleCount, float levelStep) {
  std::vector<float> samples(sampleCount, 0.0F);
  // Rounding down keeps the inner loop within the buffer: 3000 samples hold 2 whole blocks, and
  // the last 440 samples stay silent.
  const std::size_t blocks = std::min(blockCodes.size(), sampleCount / 1280);
  for (std::size_t b = 0; b < blocks; ++b) {
    const float level = static_cast<float>(blockCodes[b]) * levelStep;
    for (std::size_t i = 0; i < 1280; ++i) samples[b * 1280 + i] = i % 2 == 0 ? level : -level;
  }
  return samples;
}

void writeTdtScriptedPreprocessor(const fs::path& folder, const TdtScriptedFrontEnd& scripted,
                                  const TdtFrontEndOptions& options) {
  // The extra block gives the padding room and the last mel frame a block to read: 2560 samples
  // make 17 frames, and frame 16 reads block 2, which is silent. Rounding absorbs float error in
  // the mean. A block cut by audio_length reads as a lower code: code 4 heard for half its samples
  // gives 2.
  const std::string source = R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    n = audio_signal.size(1)
    frames = n // 160 + 1
    heard = audio_signal[0] * (torch.arange(n) < audio_length.reshape(-1)[0].long()).float()
    blocks = n // 1280 + 1
    padded = audio_signal.new_zeros([blocks * 1280])
    padded[0:n] = heard
    codes = torch.round(padded.reshape(blocks, 1280).abs().mean(1) / self.level_step[0])
    row = codes.index_select(0, torch.div(torch.arange(frames), 8, rounding_mode="floor"))
    mel = row.reshape(1, 1, frames).repeat(1, )" + std::to_string(options.melBins) + R"(, 1)
    mel_length = (audio_length // 160 + 1).int()
    return {"mel": mel, "mel_length": mel_length}
)";
  ModelForge forge(source);
  declareAudioInputs(forge);
  // Must equal the step the audio was made with, or the codes come out scaled.
  forge.constant("level_step", {1}, {scripted.levelStep})
      .output("mel", DataType::float32, {1, options.melBins, 1501})
      .output("mel_length", DataType::int32, {1})
      .write(folder);
}

void writeTdtScriptedEncoder(const fs::path& folder, const TdtScriptedFrontEnd& scripted,
                             const TdtFrontEndOptions& options) {
  // Only the hidden size is taken over. topK keeps its default of 0, so the tables carry token
  // plans without top-K lists.
  TdtForgeOptions features;
  features.hiddenSize = options.hiddenSize;
  // At least one row, because the generated encoder sends codes outside the table to row 0.
  const auto codes = static_cast<std::int64_t>(std::max<std::size_t>(scripted.codeFrames.size(), 1));
  // Turns a list of codes into one 0 or 1 per code, for lookup by index_select. With 4 codes, {2,
  // 9} gives 0, 0, 1, 0; the 9 is dropped.
  const auto flags = [&](const std::vector<std::int64_t>& chosen) {
    std::vector<float> values(static_cast<std::size_t>(codes), 0.0F);
    for (const auto code : chosen) {
      if (code >= 0 && code < codes) values[static_cast<std::size_t>(code)] = 1.0F;
    }
    return values;
  };
  // One feature table per function: the code book with the function's token shift.
  const auto table = [&](std::int64_t shift) {
    std::vector<float> values;
    for (std::int64_t code = 0; code < codes; ++code) {
      // Works on a copy, so each function's shift starts from the unshifted code book.
      TdtPlannedFrame frame = code < static_cast<std::int64_t>(scripted.codeFrames.size())
                                  ? scripted.codeFrames[static_cast<std::size_t>(code)]
                                  : TdtPlannedFrame{};
      for (auto& token : frame.tokens) token.token += shift;
      const auto row = tdtFrameFeatures(frame, features);
      values.insert(values.end(), row.begin(), row.end());
    }
    return values;
  };
  struct Function {
    std::string name;
    std::int64_t milliseconds;
    std::int64_t shift;
  };
  std::vector<Function> functions{{"forward", options.defaultMilliseconds, 0}};
  for (std::size_t k = 0; k < options.ladderMilliseconds.size(); ++k) {
    const auto ms = options.ladderMilliseconds[k];
    // Counting from 1 keeps the first ladder function apart from "forward", whose shift is 0: with
    // a ladderTokenShift of 100 the first two ladder functions add 100 and 200.
    functions.push_back({"enc_" + std::to_string(ms) + "ms", ms, scripted.ladderTokenShift * static_cast<std::int64_t>(k + 1)});
  }
  const std::string hidden = std::to_string(options.hiddenSize);
  std::string source;
  for (const auto& function : functions) {
    // Unknown codes become 0 before any lookup, as index_select needs indexes within the table.
    // Flags count only in valid frames: a declared length of 101 makes 100 / 8 + 1 = 13 of them.
    // If a spoiling code is found there, or a full-length code while declared is below frames, all
    // codes are multiplied by 0 and the whole window reads row 0, which is why entry 0 should be
    // an empty plan. The table has one row per code, so t() turns the picked rows into [hidden,
    // count].
    source += "\ndef " + function.name + R"((self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
    frames = mel.size(2)
    codes = torch.round(mel[0, 0, ::8]).long()
    count = codes.size(0)
    codes = torch.where((codes >= 0) & (codes < )" + std::to_string(codes) + R"(), codes, torch.zeros_like(codes))
    declared = mel_length.reshape(-1)[0].long()
    valid = (torch.arange(count) < torch.div(declared - 1, 8, rounding_mode="floor") + 1).float()
    spoiled = (self.spoiling.index_select(0, codes) * valid).sum()
    partial = (self.full_length.index_select(0, codes) * valid).sum() * (declared < frames).float()
    codes = codes * ((spoiled + partial) == 0.0).long()
    encoder = self.table_)" + function.name + R"(.index_select(0, codes).t().reshape(1, )" + hidden + R"(, count)
    encoder_length = ((mel_length - 1) // 8 + 1).int()
    return {"encoder": encoder, "encoder_length": encoder_length}
)";
  }
  ModelForge forge(source);
  forge.constant("spoiling", {codes}, flags(scripted.spoilingCodes))
      .constant("full_length", {codes}, flags(scripted.fullLengthCodes));
  for (const auto& function : functions) {
    // The name must match the self.table_ lookup in the generated body of the same function.
    forge.constant("table_" + function.name, {codes, options.hiddenSize}, table(function.shift));
  }
  for (const auto& function : functions) {
    const auto frames = melFramesFor(function.milliseconds);
    forge.function(function.name)
        .input("mel", DataType::float32, {1, options.melBins, frames})
        .input("mel_length", DataType::int32, {1})
        .output("encoder", DataType::float32, {1, options.hiddenSize, encoderFramesFor(frames)})
        .output("encoder_length", DataType::int32, {1});
  }
  forge.write(folder);
}

void writeTdtSet(const fs::path& folder, const TdtSetOptions& options) {
  TdtFrontEndOptions frontEnd = options.frontEnd;
  // The joint reads its plan from the encoder's frames, so both need one hidden size; the value in
  // options.frontEnd is overridden.
  frontEnd.hiddenSize = options.tdt.hiddenSize;
  // The scripted front end takes precedence over fusedEncoder. In the fused case no encoder file
  // is written.
  if (options.scripted) {
    writeTdtScriptedPreprocessor(folder / "Preprocessor.mlmodelc", *options.scripted, frontEnd);
    writeTdtScriptedEncoder(folder / options.encoderFile, *options.scripted, frontEnd);
  } else if (options.fusedEncoder) {
    writeTdtFusedPreprocessor(folder / "Preprocessor.mlmodelc", frontEnd);
  } else {
    writeTdtPreprocessor(folder / "Preprocessor.mlmodelc", frontEnd);
    writeTdtEncoder(folder / options.encoderFile, frontEnd);
  }
  writeTdtPredictionNetwork(folder / options.decoderFile, options.tdt);
  writeTdtJoint(folder / options.jointFile, options.tdt);
  // An ofstream does not create folders, so the folder must exist before the vocabulary is opened.
  // The temporary stream closes at the end of its statement, leaving the file complete on return.
  fs::create_directories(folder);
  std::ofstream(folder / options.vocabularyFile, std::ios::binary) << tdtVocabularyJson(options.vocabularySize, options.pieces);
}

}  // namespace testsupport
