/*
 * Forges a variant whose transcript is scripted by loudness. scriptedSamples turns each code into
 * a block of 1-kHz tone, the encoder reads the loudness back as a code, and the joint looks up
 * that code's tokens. The two sides meet in two counts: the encoder keeps the tokens planned so
 * far in its channel cache, and the decoder state counts the tokens emitted. Their difference says
 * which token of a block comes next, so a lost cache or a skipped decoder step changes the
 * transcript.
 */
#include "tests/support/MultilingualScriptForge.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include "speech/asr/streaming/multilingual/NemotronMultilingualEnvironment.hpp"
#include "speech/asr/streaming/nemotron/NemotronStreamingConfig.hpp"
#include "tests/support/ModelForge.hpp"

namespace testsupport::multilingual {

namespace fs = std::filesystem;
using platform::ml::MLMultiArrayDataType;
constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr auto f16 = MLMultiArrayDataType::float16;
constexpr auto i32 = MLMultiArrayDataType::int32;

namespace {

constexpr std::int64_t kBands = 8;
constexpr std::int64_t kVocabulary = 13;
constexpr int kMaxTokens = 3;
// The loudest scripted code, 11, peaks at 2.5e-4 × 2048 = 0.512, inside the ±1 range of float
// audio.
constexpr float kBaseAmplitude = 2.5e-4F;  // code c sounds at kBaseAmplitude × 2^c
const std::vector<std::int64_t> kChannelCache{1, 2, 3, 4};
const std::vector<std::int64_t> kTimeCache{1, 2, 4, 2};

const std::vector<std::vector<std::int64_t>>& codeTable() {
  // Row c holds the tokens of code c; row 0 is silence. No row may be longer than kMaxTokens:
  // flatTable would cut it while "lens" kept its full size, and pick would then index past the end
  // of "seq". Rows 7 and 8 hold the language tags that the metadata lists as 10 and 11.
  static const std::vector<std::vector<std::int64_t>> table{
      {}, {0}, {1}, {2}, {3}, {4}, {5, 6, 7}, {10}, {11}, {8, 9}, {7}, {12}};
  return table;
}

std::string number(double value) {
  char text[64];
  // Fixed notation keeps the value a plain literal in the generated source, without an exponent. A
  // negative value is still valid after the minus sign there, as in "level - -5.0000000".
  std::snprintf(text, sizeof text, "%.7f", value);
  return text;
}

// The level the encoder reads from a block of tone: per mel band the mean of the block's four
// middle mel frames (clear of the neighbours' window overlap), then the loudest band.
double toneLevel(float amplitude) {
  std::vector<float> tone(static_cast<std::size_t>(kScriptedChunkSamples));
  for (std::size_t n = 0; n < tone.size(); ++n) {
    tone[n] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / 16000.0));
  }
  vocastrand::asr::streaming::NemotronMelExtractor extractor(kBands);
  const auto mel = extractor.melSpectrogram(tone);
  double best = -1e30;
  // Block 6 covers mel frames 48 to 55, of which 50 to 53 are read, far from the start of the
  // tone.
  const std::int64_t block = 6;
  for (std::int64_t band = 0; band < kBands; ++band) {
    double sum = 0;
    for (std::int64_t j = 2; j < 6; ++j) {
      const std::int64_t index[] = {0, band, block * 8 + j};
      sum += mel->value(index);
    }
    // Mean over frames first, then the maximum over bands, as codes_of does in the forged source.
    // The two must stay the same, since the calibration below rests on this reading.
    best = std::max(best, sum / 4.0);
  }
  return best;
}

std::string constantsPreamble() {
  // The calibration runs once per process, and later forges reuse the text. If it throws, the
  // static stays uninitialised and the next call tries again.
  static const std::string preamble = [] {
    // Each code doubles the amplitude (a power ratio of 4, 1.386 in the log-mel domain, where the
    // front end's additive floor does not flatten it): the line through codes 1 and 11.
    const double first = toneLevel(kBaseAmplitude * 2.0F);
    // The amplitudes are those of codes 1 and 11 (2^1 and 2^11), ten codes apart, hence the
    // division by 10. `base` is the line carried down to code 0, so a level reads as (level -
    // base) / step.
    const double step = (toneLevel(kBaseAmplitude * 2048.0F) - first) / 10.0;
    const double base = first - step;
    // The encoder rounds to the nearest code, so a reading 0.5 off would become a neighbour.
    // Accepting at most 0.25 leaves half of that margin and makes a poor fit fail here, not later
    // as a wrong transcript.
    for (int code = 1; code < kScriptedCodes; ++code) {
      const double read = (toneLevel(kBaseAmplitude * std::ldexp(1.0F, code)) - base) / step;
      if (std::abs(read - code) > 0.25) {
        throw std::logic_error("scripted level of code " + std::to_string(code) + " reads as " + std::to_string(read));
      }
    }
    // codes_of drops the 9 cached mel frames, splits the other 112 into 14 blocks of 8, and gives
    // one code per block; levels below the line clamp to 0. frames_of gives each block four
    // values: its code, the tokens planned before it, its index and the prompt id. "before" is a
    // running sum that leaves out the block itself: planned lengths 1, 3, 0, 1 from a start of 0
    // give 0, 1, 4, 4.
    return "\ndef codes_of(self, mel: Tensor) -> Tensor:\n"
           "    body = mel[0, :, 9:121].reshape([" + std::to_string(kBands) + ", 14, 8])[:, :, 2:6]\n"
           "    level = torch.max(body.mean(2), 0)[0]\n"
           "    return torch.clamp(torch.round((level - " + number(base) + ") / " + number(step) + "), 0.0, " +
           std::to_string(kScriptedCodes - 1) + ".0)\n"
           "\ndef frames_of(self, codes: Tensor, start: Tensor, prompt_id: Tensor) -> Tensor:\n"
           "    planned = self.lens.index_select(0, codes.long())\n"
           "    before = torch.cumsum(planned, 0) - planned + start\n"
           "    index = torch.arange(14).float()\n"
           "    prompt = torch.ones([14]) * prompt_id.float()[0]\n"
           "    return torch.stack([codes, before, index, prompt])\n";
  }();
  return preamble;
}

// pick chooses a token from a frame's four values and the count of tokens emitted. For a code with
// tokens 5, 6, 7 and one token planned before it, counts 1, 2 and 3 give 5, 6 and 7, and count 4
// gives k = 3, past the end, so the blank 13. A count behind the plan gives a negative k and also
// the blank. The endless code ignores the count and never yields a blank. Prompt id 99 fails on
// the last frame of a chunk, index 13.
constexpr const char* kPick = R"(
def pick(self, frame: Tensor, count: Tensor) -> int:
    if float(frame[3]) == 99.0 and float(frame[2]) == 13.0:
        return int(self.seq[100, 0])  # out of range: the program fails
    code = int(frame[0])
    if code <= 0 or code >= 12:
        return 13
    if float(self.endless[code]) > 0.5:
        return int(self.seq[code, 0])
    k = int(float(count) - float(frame[1]))
    if k < 0 or k >= int(self.lens[code]):
        return 13
    return int(self.seq[code, k])

def logits_of(self, token: int) -> Tensor:
    logits = torch.zeros([1, 1, 1, 14])
    logits[0, 0, 0, token] = 10.0
    return logits
)";

std::vector<float> flatTable() {
  std::vector<float> values;
  for (const auto& tokens : codeTable()) {
    for (int k = 0; k < kMaxTokens; ++k) {
      // Short rows are padded to three: {8, 9} becomes 8, 9, -1. pick does not reach the padding,
      // because it compares k with "lens" first.
      values.push_back(k < static_cast<int>(tokens.size()) ? static_cast<float>(tokens[static_cast<std::size_t>(k)]) : -1.0F);
    }
  }
  return values;
}

ModelForge& tables(ModelForge& forge) {
  std::vector<float> lens, endless;
  for (int code = 0; code < kScriptedCodes; ++code) {
    // The endless code is planned as 10 tokens although pick would repeat its token forever. The
    // counts of later blocks therefore fit only if the decoding loop leaves such a frame after 10
    // tokens; scriptedTokens uses the same number.
    lens.push_back(code == kEndlessCode ? 10.0F : static_cast<float>(codeTable()[static_cast<std::size_t>(code)].size()));
    endless.push_back(code == kEndlessCode ? 1.0F : 0.0F);
  }
  return forge.constant("lens", {kScriptedCodes}, lens)
      .constant("endless", {kScriptedCodes}, endless)
      .constant("seq", {kScriptedCodes, kMaxTokens}, flatTable());
}

// h counts emitted tokens; c counts them per path (one-hot mark).
ModelForge& stepFeatures(ModelForge& forge, int mark) {
  std::vector<float> values(16, 0.0F);
  // The mark is a position in the first layer of c, so it must lie in 0 ... 7 to stay there.
  values[static_cast<std::size_t>(mark)] = 1.0F;
  return tables(forge)
      .constant("mark", {2, 1, 8}, values)
      .input("token", i32, {1, 1})
      .input("token_length", i32, {1})
      .input("h_in", f32, {2, 1, 8})
      .input("c_in", f32, {2, 1, 8})
      .output("h_out", f32, {2, 1, 8})
      .output("c_out", f32, {2, 1, 8});
}

// Unlike a real network, the state ignores the token: every element of h rises by 1 per step, so
// h[0, 0, 0] alone is the count that pick needs.
constexpr const char* kState = R"("h_out": h_in + 1.0, "c_out": c_in + self.mark)";

ModelForge forgeFor(const std::string& key, const ScriptedLayout& layout) {
  // The transposed frames are [14, 4]; 636 zeros widen them to 640. The first four channels of a
  // projected frame are thus the same four values as in "encoded", and the models that take
  // projected frames read only those.
  const std::string projected = layout.projectedOutput
                                    ? ", \"encoder_proj\": torch.cat([frames.t(), torch.zeros([14, 636])], 1).reshape([1, 14, 640])"
                                    : "";
  if (key == "encoder" && !layout.statefulEncoder) {
    // The first element of the channel cache carries the planned-token total from chunk to chunk,
    // while the other elements just rise by 1. Prompt id 98 fails on a chunk containing code 11,
    // and 97 on one that starts with code 9. The recording form adds a weighted sum of all the
    // inputs to the time cache, so that a changed input shows there; mel frames are weighted by
    // position, so shifted frames count as a change too.
    ModelForge forge(constantsPreamble() + R"(
def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor, cache_len: Tensor, prompt_id: Tensor) -> Dict[str, Tensor]:
    codes = self.codes_of(mel)
    if int(prompt_id[0]) == 98 and float(codes.max()) >= 11.0:
        codes = codes + self.lens[100]  # out of range: the program fails
    if int(prompt_id[0]) == 97 and float(codes[0]) == 9.0:
        codes = codes + self.lens[100]
    frames = self.frames_of(codes, cache_channel[0, 0, 0, 0], prompt_id)
    channel = cache_channel + 1.0
    channel[0, 0, 0, 0] = cache_channel[0, 0, 0, 0] + self.lens.index_select(0, codes.long()).sum()
    return {"encoded": frames.reshape([1, 4, 14]), "cache_channel_out": channel, "cache_time_out": cache_time + )" +
                     (layout.recordingEncoder ? std::string(R"(
        (mel * torch.arange(121).float().reshape([1, 1, 121]) / 121.0).sum() + 3.0 * mel_length.float()[0] +
        0.25 * cache_channel.sum() + 7.0 * cache_len.float()[0] + 5.0 * prompt_id.float()[0])")
                                              : std::string("1.0")) +
                     ", \"cache_len_out\": cache_len + 1" + projected + "}\n");
    tables(forge)
        .input("mel", f32, {1, kBands, 121})
        .input("mel_length", i32, {1})
        .input("cache_channel", f32, kChannelCache)
        .input("cache_time", f32, kTimeCache)
        .input("cache_len", i32, {1})
        .input("prompt_id", i32, {1})
        .output("encoded", f32, {1, 4, 14})
        .output("cache_channel_out", f32, kChannelCache)
        .output("cache_time_out", f32, kTimeCache)
        .output("cache_len_out", i32, {1});
    if (layout.projectedOutput) forge.output("encoder_proj", layout.halfProjected ? f16 : f32, {1, 14, 640});
    return forge;
  }
  if (key == "encoder") {
    // Changes the caches in place and reaches the same channel values as the plain encoder:
    // `delta` is the planned total for the first element and 1 elsewhere. The start is cloned
    // because indexing gives a view of the state that add_ then alters. recordingEncoder and the
    // failing prompt ids 97 and 98 have no effect here.
    ModelForge forge(constantsPreamble() + R"(
def forward(self, mel: Tensor, mel_length: Tensor, cache_len: Tensor, prompt_id: Tensor, cache_channel: Tensor, cache_time: Tensor) -> Dict[str, Tensor]:
    codes = self.codes_of(mel)
    start = cache_channel[0, 0, 0, 0].clone()
    frames = self.frames_of(codes, start, prompt_id)
    delta = torch.ones_like(cache_channel)
    delta[0, 0, 0, 0] = self.lens.index_select(0, codes.long()).sum()
    cache_channel.add_(delta)
    cache_time.add_(1.0)
    return {"encoded": frames.reshape([1, 4, 14]), "cache_len_out": cache_len + 1)" +
                     projected + "}\n");
    tables(forge)
        .input("mel", f32, {1, kBands, 121})
        .input("mel_length", i32, {1})
        .input("cache_len", i32, {1})
        .input("prompt_id", i32, {1})
        .state("cache_channel", f32, kChannelCache)
        .state("cache_time", f32, kTimeCache)
        .output("encoded", f32, {1, 4, 14})
        .output("cache_len_out", i32, {1});
    if (layout.projectedOutput) forge.output("encoder_proj", layout.halfProjected ? f16 : f32, {1, 14, 640});
    return forge;
  }
  if (key == "decoder") {
    // The output is the incoming h, the count before this step. The separate joint therefore sees
    // the same count that the fused models read from h_in, and both paths pick the same token.
    ModelForge forge(std::string(R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    return {"decoder_out": h_in[0].reshape([1, 8, 1]), )") + kState + "}\n");
    stepFeatures(forge, 4).output("decoder_out", f32, {1, 8, 1});
    return forge;
  }
  if (key == "joint") {
    ModelForge forge(std::string(kPick) + R"(
def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
    return {"logits": self.logits_of(self.pick(encoder[0, :, 0], decoder[0, 0, 0]))}
)");
    tables(forge)
        .input("encoder", f32, {1, 4, 1})
        .input("decoder", f32, {1, 8, 1})
        .output("logits", f32, {1, 1, 1, 14});
    return forge;
  }
  if (key == "decoder_joint" || key == "decoder_joint_noencproj" || key == "decoder_joint_argmax") {
    const bool projectedInput = key == "decoder_joint_noencproj";
    const bool argmax = key == "decoder_joint_argmax";
    const std::string frameName = projectedInput ? "encoder_proj" : "encoder";
    // Both expressions give the same four values: the plain frame holds them along its channel
    // axis, [1, 4, 1], and the projected one at the start of its 640.
    const std::string frame = projectedInput ? "encoder_proj[0, 0, 0:4]" : "encoder[0, :, 0]";
    const std::string choice = argmax ? "\"token_id\": torch.tensor([self.pick(" + frame + ", h_in[0, 0, 0])]).int()"
                                      : "\"logits\": self.logits_of(self.pick(" + frame + ", h_in[0, 0, 0]))";
    ModelForge forge(std::string(kPick) + "\ndef forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor, " +
                     frameName + ": Tensor) -> Dict[str, Tensor]:\n    return {" + choice + ", " + kState + "}\n");
    // Each model adds to its own position of c: 1 for the plain fused model, 2 for arg-max, 3 for
    // projected, 4 for the bare decoder. A final c[0, 0, 2] that has risen by 5 means five arg-max
    // steps were kept.
    stepFeatures(forge, argmax ? 2 : projectedInput ? 3 : 1);
    if (projectedInput) {
      forge.input("encoder_proj", f32, {1, 1, 640});
    } else {
      forge.input("encoder", f32, {1, 4, 1});
    }
    if (argmax) {
      forge.output("token_id", i32, {1});
    } else {
      forge.output("logits", f32, {1, 1, 1, 14});
    }
    return forge;
  }
  if (key == "joint_noencproj_batched") {
    const std::string window = std::to_string(layout.batchedWindow);
    // Every frame in the window is judged with the same count. If the first frame plans one token
    // and none is emitted yet, the second has k = -1 and looks blank until the decoder moves on,
    // so results after the first token found must be computed again.
    ModelForge forge(std::string(kPick) + R"(
def forward(self, encoder_proj: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
    logits = torch.zeros([1, )" + window + R"(, 1, 14])
    for i in range()" + window + R"():
        logits[0, i, 0, self.pick(encoder_proj[0, i, 0:4], decoder[0, 0, 0])] = 10.0
    return {"logits": logits)" + (layout.halfBatchedLogits ? ".half()" : "") + "}\n");
    tables(forge)
        .input("encoder_proj", f32, {1, layout.batchedWindow, 640})
        .input("decoder", f32, {1, 8, 1})
        .output("logits", layout.halfBatchedLogits ? f16 : f32, {1, layout.batchedWindow, 1, 14});
    return forge;
  }
  throw std::invalid_argument("No scripted multilingual model " + key);
}

std::string metadataJson() {
  // These values restate the shapes used above and must change with them: 9 cached and 112 new mel
  // frames make 121, and 13 pieces plus the blank make 14 logits.
  return R"({"sample_rate": 16000, "mel_features": 8, "chunk_mel_frames": 112, "chunk_ms": 1120, "pre_encode_cache": 9,
 "total_mel_frames": 121, "vocab_size": 13, "blank_idx": 13, "encoder_dim": 4, "decoder_hidden": 8, "decoder_layers": 2,
 "cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [1, 2, 4, 2], "num_prompts": 4, "default_prompt_id": 1,
 "prompt_dictionary": {"auto": 1, "fr": 2, "de": 3}, "lang_tag_token_ids": [10, 11]})";
}

}  // namespace

std::vector<std::int64_t> scriptedTokens(int code) {
  if (code < 0 || code >= kScriptedCodes) throw std::invalid_argument("No scripted code " + std::to_string(code));
  if (code == kEndlessCode) return std::vector<std::int64_t>(10, codeTable()[static_cast<std::size_t>(code)][0]);
  return codeTable()[static_cast<std::size_t>(code)];
}

std::vector<float> scriptedSamples(const std::vector<int>& codes) {
  std::vector<float> samples(codes.size() * static_cast<std::size_t>(kScriptedBlockSamples), 0.0F);
  for (std::size_t block = 0; block < codes.size(); ++block) {
    if (codes[block] <= 0) continue;
    const float amplitude = kBaseAmplitude * std::ldexp(1.0F, codes[block]);
    for (std::size_t j = 0; j < static_cast<std::size_t>(kScriptedBlockSamples); ++j) {
      // The sample index runs over the whole clip, as in toneLevel, so the sine keeps its phase
      // from block to block and only the amplitude jumps.
      const std::size_t n = block * static_cast<std::size_t>(kScriptedBlockSamples) + j;
      samples[n] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / 16000.0));
    }
  }
  return samples;
}

ScopedSwitches::ScopedSwitches(const std::vector<std::pair<std::string, const char*>>& values) {
  for (const auto& [name, value] : values) values_.push_back(std::make_unique<testsupport::ScopedEnv>(name, value));
  // The reset comes after the variables are set, so that switches read from then on see the new
  // values.
  vocastrand::asr::streaming::NemotronMultilingualEnvironment::resetEnvironmentSwitches();
}

ScopedSwitches::~ScopedSwitches() {
  // The variables must be restored before the reset. Left to the member's own destruction, they
  // would still hold the test's values while the reset ran, since members are destroyed after this
  // body.
  values_.clear();
  vocastrand::asr::streaming::NemotronMultilingualEnvironment::resetEnvironmentSwitches();
}

void writeScriptedModel(const std::string& key, const fs::path& destination, const ScriptedLayout& layout) {
  forgeFor(key, layout).write(destination);
}

std::string scriptedTokenizerJson() {
  // The "▁" marks the start of a word, so tokens 5, 6, 7 join into "mats." while 8, 9 stay two
  // words.
  return R"({"0": "▁the", "1": "▁cat", "2": "▁sat", "3": "▁on", "4": "▁a", "5": "▁mat", "6": "s", "7": ".", "8": "▁le",
 "9": "▁chat", "10": "<fr>", "11": "<de>", "12": "!", "13": "<blank>"})";
}

void writeScriptedVariant(const fs::path& folder, const ScriptedLayout& layout) {
  fs::create_directories(folder);
  std::ofstream(folder / "metadata.json") << metadataJson();
  std::ofstream(folder / "tokenizer.json") << scriptedTokenizerJson();
  for (const auto& key : layout.models) writeScriptedModel(key, folder / (key + ".mlmodelc"), layout);
}

}  // namespace testsupport::multilingual
