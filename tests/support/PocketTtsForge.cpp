/*
 * Writes small PocketTTS models by assembling TorchScript source as text, declaring the matching
 * inputs, outputs and states on a ModelForge, and having the forge write the result to a folder.
 * The cache-based writers share helpers that walk the layers in the same order: one spells the
 * arguments, one the slot writes, one the declarations. A name must therefore agree in the program
 * text and in the declaration. Generated fragments also share Python variables such as `p`,
 * `rows`, `count` and `out`, which the surrounding program has to assign before a fragment that
 * reads them. The pack writer at the end combines the single-model writers with a folder of
 * constant files.
 */
#include "tests/support/PocketTtsForge.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "speech/foundation/LittleEndianBytes.hpp"

#include "tests/support/ModelForge.hpp"

namespace testsupport {

namespace {

using DataType = platform::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;
using Shape = std::vector<std::int64_t>;

// The leading axis of 2 separates keys (index 0) from values (index 1); the split layout drops it
// and uses two tensors instead. The last two axes hold 16 × 64 = 1024 numbers, so one 1024-value
// row fills exactly one slot.
const Shape combinedShape{2, 1, 512, 16, 64};
const Shape splitShape{1, 512, 16, 64};

std::string n(std::int64_t value) { return std::to_string(value); }

// A float as TorchScript source: exact for the values tests use (NaN included).
std::string floatLiteral(float value) {
  // NaN has no numeric literal in TorchScript, and printing it would leave a bare `nan` that reads
  // as an undefined name.
  if (std::isnan(value)) return "float(\"nan\")";
  char text[64];
  // Nine significant digits are enough for any finite 32-bit float to survive the trip through
  // text.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  std::string literal = text;
  // Without a point or exponent the text would be an integer literal: 10 prints as "10" and
  // becomes "10.0", while "0.25" and "1e+10" stay as they are.
  if (literal.find_first_of(".e") == std::string::npos) literal += ".0";
  return literal;
}

// Gives a conditional expression that reads the Python variable `p`, so the program must have set
// `p` earlier. With eosAtPosition 40, p = 38 gives the quiet logit (39 < 40) and p = 39 is the
// first step that gives the end logit.
std::string logitExpression(int eosAtPosition, float quietLogit, float endLogit) {
  return floatLiteral(endLogit) + " if p + 1 >= " + n(eosAtPosition) + " else " + floatLiteral(quietLogit);
}

// `valuesOut` stays empty in the combined layout, where a single tensor carries both keys and
// values.
struct CacheNames {
  std::string cacheOut, valuesOut, positionOut;
};

// Examples for the combined layout: layer 0 gives "new_cache_1_k" and "var_3", layer 5 gives
// "new_cache_11_k" and "var_53".
CacheNames outputNames(int layer, bool split) {
  if (split) return {"new_k_cache" + n(layer), "new_v_cache" + n(layer), "new_position" + n(layer)};
  return {"new_cache_" + n(2 * layer + 1) + "_k", "", "var_" + n(10 * layer + 3)};
}

// The cache arguments of `forward` for `layers` layers.
std::string cacheArguments(int layers, bool split) {
  // Each piece starts with a comma, so the text can only follow at least one other argument.
  std::string text;
  for (int i = 0; i < layers; ++i) {
    text += split ? ", k_cache" + n(i) + ": Tensor, v_cache" + n(i) + ": Tensor" : ", cache" + n(i) + ": Tensor";
    text += ", position" + n(i) + ": Tensor";
  }
  return text;
}

// Writes `rows` ([count, 16, 64]) at the slots from each layer's position and returns the outputs.
std::string cacheWrites(int layers, bool split, const std::string& rows, const std::string& count) {
  // `rows` and `count` are source text, not values: `count` is either the literal "1" or the name
  // of a program variable. The program must already hold the dictionary `out`. Each layer reads
  // its own position into p0, p1, …, so layers may stand at different slots; the slots p to p +
  // count − 1 have to lie within the 512.
  std::string text;
  for (int i = 0; i < layers; ++i) {
    const auto names = outputNames(i, split);
    const std::string p = "p" + n(i);
    text += "    " + p + " = int(position" + n(i) + "[0])\n";
    if (split) {
      // The clone keeps the slot assignment below from changing the caller's input tensor.
      text += "    k" + n(i) + " = k_cache" + n(i) + ".clone()\n";
      text += "    v" + n(i) + " = v_cache" + n(i) + ".clone()\n";
      // The layer number sets the keys of the layers apart: a row value of 0.5 becomes key 3.5 in
      // layer 3 but 0.5 in layer 0, while the value is 1.0 in both.
      text += "    k" + n(i) + "[0, " + p + ":" + p + " + " + count + "] = " + rows + " + " + n(i) + ".0\n";
      text += "    v" + n(i) + "[0, " + p + ":" + p + " + " + count + "] = " + rows + " * 2.0\n";
      text += "    out[\"" + names.cacheOut + "\"] = k" + n(i) + "\n";
      text += "    out[\"" + names.valuesOut + "\"] = v" + n(i) + "\n";
    } else {
      text += "    c" + n(i) + " = cache" + n(i) + ".clone()\n";
      text += "    c" + n(i) + "[0, 0, " + p + ":" + p + " + " + count + "] = " + rows + " + " + n(i) + ".0\n";
      text += "    c" + n(i) + "[1, 0, " + p + ":" + p + " + " + count + "] = " + rows + " * 2.0\n";
      text += "    out[\"" + names.cacheOut + "\"] = c" + n(i) + "\n";
    }
    // `float(count)` works for the literal as well as the variable, and the sum is a new tensor,
    // so the position input keeps its value.
    text += "    out[\"" + names.positionOut + "\"] = position" + n(i) + " + float(" + count + ")\n";
  }
  return text;
}

// Declares the features in the order in which cacheArguments lists them and takes the output names
// from outputNames, as cacheWrites does. A change to a name or shape has to be made in all of
// these places.
void declareCaches(ModelForge& forge, int layers, bool split) {
  for (int i = 0; i < layers; ++i) {
    const auto names = outputNames(i, split);
    if (split) {
      forge.input("k_cache" + n(i), DataType::float32, splitShape).input("v_cache" + n(i), DataType::float32, splitShape);
      forge.output(names.cacheOut, DataType::float32, splitShape).output(names.valuesOut, DataType::float32, splitShape);
    } else {
      forge.input("cache" + n(i), DataType::float32, combinedShape);
      forge.output(names.cacheOut, DataType::float32, combinedShape);
    }
    forge.input("position" + n(i), DataType::float32, {1});
    forge.output(names.positionOut, DataType::float32, {1});
  }
}

// Both conditioners share this program; they differ in where `count` comes from and in the width
// of the input (256 rows or 1).
fs::path writeConditioner(const fs::path& folder, const PocketTtsCacheModelOptions& options, bool batched) {
  const int layers = options.layers;
  std::string source = "def forward(self, conditioning: Tensor" + std::string(batched ? ", valid_len: Tensor" : "") +
                       cacheArguments(layers, options.split) + ") -> Dict[str, Tensor]:\n";
  source += batched ? "    count = int(valid_len[0])\n" : "    count = 1\n";
  // Rows from `count` on are ignored: with valid_len 3, only the first 3 of the 256 rows are
  // reshaped to [3, 16, 64] and written, and each position grows by 3.
  source += "    rows = conditioning[0, 0:count].reshape([count, 16, 64])\n";
  source += "    out: Dict[str, Tensor] = {}\n";
  source += cacheWrites(layers, options.split, "rows", "count");
  source += "    return out\n";
  ModelForge forge(source);
  forge.input("conditioning", DataType::float32, {1, batched ? 256 : 1, 1024});
  if (batched) forge.input("valid_len", DataType::float32, {1});
  declareCaches(forge, layers, options.split);
  return forge.write(folder);
}

}  // namespace

fs::path writePocketTtsCondStep(const fs::path& folder, const PocketTtsCacheModelOptions& options) {
  return writeConditioner(folder, options, false);
}

fs::path writePocketTtsCondPrefill(const fs::path& folder, const PocketTtsCacheModelOptions& options) {
  return writeConditioner(folder, options, true);
}

fs::path writePocketTtsFlowLM(const fs::path& folder, int eosAtPosition, const PocketTtsCacheModelOptions& options) {
  const int layers = options.layers;
  const bool split = options.split;
  std::string source = "def forward(self, sequence: Tensor" + std::string(split ? "" : ", bos_emb: Tensor") +
                       cacheArguments(layers, split) + ") -> Dict[str, Tensor]:\n";
  // The replacement works element by element, so only the NaN entries of the sequence are filled
  // in. The split program has no `bos_emb` argument to take them from and uses zeros.
  source += split ? "    s = torch.where(torch.isnan(sequence), torch.zeros([1, 1, 32]), sequence)\n"
                  : "    s = torch.where(torch.isnan(sequence), bos_emb.reshape([1, 1, 32]), sequence)\n";
  // The hidden output and the logit follow the position of layer 0 alone, whereas the cache writes
  // below use each layer's own position.
  source += "    p = int(position0[0])\n";
  // Tiling 32 values 32 times gives the 1024 of a row. Adding the position makes equal inputs
  // differ from step to step: a sequence of 0.25 at position 4 gives 4.25 throughout.
  source += "    hidden = s.repeat([1, 1, 32]) + float(p)\n";
  source += "    rows = hidden.reshape([1, 16, 64])\n";
  source += "    out: Dict[str, Tensor] = {}\n";
  source += cacheWrites(layers, split, "rows", "1");
  source += "    logit = torch.full([1, 1, 1], " + logitExpression(eosAtPosition, options.quietLogit, options.endLogit) + ")\n";
  // These keys must match the two outputs declared after the caches below.
  source += split ? "    out[\"transformer_out\"] = hidden\n    out[\"is_eos\"] = logit\n"
                  : "    out[\"var_2001\"] = hidden\n    out[\"var_2003\"] = logit\n";
  source += "    return out\n";
  ModelForge forge(source);
  forge.input("sequence", DataType::float32, {1, 1, 32});
  if (!split) forge.input("bos_emb", DataType::float32, {32});
  declareCaches(forge, layers, split);
  forge.output(split ? "transformer_out" : "var_2001", DataType::float32, {1, 1, 1024});
  forge.output(split ? "is_eos" : "var_2003", DataType::float32, {1, 1, 1});
  return forge.write(folder);
}

// The flow-LM's output is [1, 1, 1024] but the input here is [1, 1024], so a caller has to drop
// one axis. As the hidden row is a tiling, its first 32 values are one whole copy, and the result
// equals latent_init + sequence + position, the same sum that the state model's "generate"
// computes.
fs::path writePocketTtsFlowDecoder(const fs::path& folder, const std::string& outputName) {
  return ModelForge(R"(
def forward(self, transformer_out: Tensor, latent_init: Tensor) -> Dict[str, Tensor]:
    return {")" + outputName + R"(": latent_init + transformer_out[:, 0:32]}
)")
      .input("transformer_out", DataType::float32, {1, 1024})
      .input("latent_init", DataType::float32, {1, 32})
      .output(outputName, DataType::float32, {1, 32})
      .write(folder);
}

fs::path writePocketTtsStateModel(const fs::path& folder, const PocketTtsStateModelOptions& options) {
  const int layers = options.layers;
  // The rows are computed in float32, so a float16 state gets an explicit cast before the copy.
  const std::string convert = options.stateType == DataType::float16 ? ".half()" : "";
  std::string states;
  for (int i = 0; i < layers; ++i) states += ", k_cache" + n(i) + ": Tensor, v_cache" + n(i) + ": Tensor";
  // Unlike cacheWrites, this copies into the state tensors in place, because the caches are
  // carried as state between calls rather than returned. One `p` serves all layers, and the
  // program has to set it first.
  const auto writes = [&](const std::string& rows, const std::string& count) {
    std::string text;
    for (int i = 0; i < layers; ++i) {
      text += "    k_cache" + n(i) + "[0, p:p + " + count + "].copy_((" + rows + " + " + n(i) + ".0)" + convert + ")\n";
      text += "    v_cache" + n(i) + "[0, p:p + " + count + "].copy_((" + rows + " * 2.0)" + convert + ")\n";
    }
    return text;
  };
  std::string source = "def prefill(self, conditioning: Tensor, valid_len: Tensor, position: Tensor" + states +
                       ") -> Dict[str, Tensor]:\n";
  source += "    count = int(valid_len[0])\n    p = int(position[0])\n";
  source += "    rows = conditioning[0, 0:count].reshape([count, 16, 64])\n";
  source += writes("rows", "count");
  source += "    out: Dict[str, Tensor] = {\"rows_seen\": valid_len + 0.0}\n";
  // A shift of 0 reports the plain position after the prefill; any other shift moves the reported
  // number only, not the slots written.
  if (options.newPositionShift) {
    source += "    out[\"new_position\"] = position + float(count) + " + std::to_string(*options.newPositionShift) + "\n";
  }
  source += "    return out\n\n";
  source += "def generate(self, sequence: Tensor, latent_init: Tensor, position: Tensor" + states +
            ") -> Dict[str, Tensor]:\n";
  source += "    p = int(position[0])\n";
  source += "    latent = latent_init + sequence.reshape([1, 32]) + float(p)\n";
  // The cached row is built from the finished latent, latent_init included, whereas the flow-LM
  // step caches its hidden row without it.
  source += "    row = latent.repeat([1, 32]).reshape([1, 16, 64])\n";
  source += writes("row", "1");
  source += "    logit = torch.full([1], " + logitExpression(options.eosAtPosition, options.quietLogit, options.endLogit) + ")\n";
  // With `eosOutput` false the logit is still computed but not returned; the declaration further
  // down depends on the same flag.
  source += options.eosOutput ? "    return {\"latent_final\": latent, \"is_eos\": logit}\n"
                               : "    return {\"latent_final\": latent}\n";
  ModelForge forge(source);
  // Called once under each function, since both programs take the same states as arguments.
  const auto declareStates = [&] {
    for (int i = 0; i < layers; ++i) {
      forge.state("k_cache" + n(i), options.stateType, {1, 512, 16, 64});
      forge.state("v_cache" + n(i), options.stateType, {1, 512, 16, 64});
    }
  };
  forge.function("prefill")
      .input("conditioning", DataType::float32, {1, 256, 1024})
      .input("valid_len", DataType::float32, {1})
      .input("position", DataType::float32, {1})
      .output("rows_seen", DataType::float32, {1});
  // Has to come before forge.function("generate"), so that the output is declared with "prefill".
  if (options.newPositionShift) forge.output("new_position", DataType::float32, {1});
  declareStates();
  forge.function("generate")
      .input("sequence", DataType::float32, {1, 1, 32})
      .input("latent_init", DataType::float32, {1, 32})
      .input("position", DataType::float32, {1})
      .output("latent_final", DataType::float32, {1, 32});
  if (options.eosOutput) forge.output("is_eos", DataType::float32, {1});
  declareStates();
  return forge.write(folder);
}

fs::path writePocketTtsMimiDecoder(const fs::path& folder, const PocketTtsMimiOptions& options) {
  const bool named = options.namedOutputs;
  const std::string attn0 = named ? "attn0_offset" : "var_9";
  const std::string attn1 = named ? "attn1_offset" : "var_10";
  const std::string conv0 = named ? "conv0_prev" : "var_20";
  const std::string upsample = named ? "upsample_partial" : "var_31";
  const std::string audio = named ? "audio" : "var_77";
  // The check sees the counter as it enters the call. Starting from a counter of 0, failAtFrame 3
  // lets three frames through (0, 1, 2) and fails on the fourth.
  const std::string failure =
      options.failAtFrame ? "    assert float(attn0_offset[0]) < " + n(*options.failAtFrame) + ".0, \"mimi decoder failure\"\n"
                          : "";
  // The samples are computed from the incoming states, before their update. Starting from zero
  // states, the third frame sees attn0 = 2 and upsample = 1.0, so its samples are the latent +
  // 1002; a state that is not carried over shows up in the audio. `shifted` drops the oldest of
  // the three columns and appends the current latent as the last.
  ModelForge forge(R"(
def forward(self, latent: Tensor, upsample_partial: Tensor, attn0_offset: Tensor, attn1_offset: Tensor, conv0_prev: Tensor) -> Dict[str, Tensor]:
)" + failure + R"(    samples = latent.repeat([1, 60]).reshape([1, 1, 1920]) + attn0_offset[0] + 1000.0 * upsample_partial[0, 0, 0]
    shifted = torch.cat([conv0_prev[:, :, 1:3], latent.reshape([1, 32, 1])], 2)
    return {")" + audio + R"(": samples, ")" + attn0 + R"(": attn0_offset + 1.0, ")" + attn1 + R"(": attn1_offset + 2.0,
            ")" + conv0 + R"(": shifted, ")" + upsample + R"(": upsample_partial + 0.5}
)");
  // `float16Audio` changes only the declared type of the audio output; the program text stays the
  // same.
  forge.input("latent", DataType::float32, {1, 32})
      .input("upsample_partial", DataType::float32, {1, 4, 2})
      .input("attn0_offset", DataType::float32, {1})
      .input("attn1_offset", DataType::float32, {1})
      .input("conv0_prev", DataType::float32, {1, 32, 3})
      .output(audio, options.float16Audio ? DataType::float16 : DataType::float32, {1, 1, 1920})
      .output(attn0, DataType::float32, {1})
      .output(attn1, DataType::float32, {1})
      .output(conv0, DataType::float32, {1, 32, 3})
      .output(upsample, DataType::float32, {1, 4, 2});
  return forge.write(folder);
}

fs::path writePocketTtsMimiEncoder(const fs::path& folder, const PocketTtsEncoderOptions& options) {
  const std::string e = n(options.frames);
  // The 240000 samples split into 125 rows of 1920, of which the first 1024 samples are kept.
  // `frames` can be at most 125, or the reshape would ask for more rows than the slice holds.
  std::string body = "    frames = audio.reshape([125, 1920])[0:" + e + ", 0:1024].reshape([1, " + e + ", 1024])\n";
  if (options.paddedRows) {
    // The right half of each 2048-wide row is filled with 7.0 and then sliced off, so the rows lie
    // 2048 values apart in memory. Code that assumes dense rows reads 7.0 from index 1024 on
    // instead of the second frame.
    body += "    wide = torch.cat([frames, torch.full([1, " + e + ", 1024], 7.0)], 2)\n";
    body += "    return {\"conditioning\": wide[:, :, 0:1024]}\n";
  } else {
    body += "    return {\"conditioning\": frames + 0.0}\n";
  }
  return ModelForge("def forward(self, audio: Tensor) -> Dict[str, Tensor]:\n" + body)
      .input("audio", DataType::float32, {1, 1, 240000})
      .output("conditioning", options.dataType, {1, options.frames, 1024})
      .write(folder);
}

// `modulus` must not be 0. With 97 the values run 0, 1/97, … 96/97 and start again at i = 97; the
// string is 32768 × 4 = 131072 bytes long.
std::string pocketTtsProjectionBytes(int modulus) {
  std::string bytes;
  for (int i = 0; i < 32768; ++i) vocastrand::littleendian::appendF32(bytes, float(i % modulus) / float(modulus));
  return bytes;
}

void writePocketTtsPack(const fs::path& folder, const PocketTtsPackOptions& options) {
  // Initialised by position, so the order must follow the fields of PocketTtsCacheModelOptions:
  // layers, split, quiet logit, end logit.
  const PocketTtsCacheModelOptions combined{options.layers, false, options.quietLogit, options.endLogit};
  const PocketTtsCacheModelOptions split{options.layers, true, options.quietLogit, options.endLogit};
  writePocketTtsCondPrefill(folder / "cond_prefill.mlmodelc", combined);
  writePocketTtsCondPrefill(folder / "cond_prefill_ane.mlmodelc", split);
  writePocketTtsFlowLM(folder / "flowlm_step.mlmodelc", options.eosAtPosition, combined);
  // Holds the same program as flowlm_step, under the second file name.
  writePocketTtsFlowLM(folder / "flowlm_stepv2.mlmodelc", options.eosAtPosition, combined);
  writePocketTtsFlowLM(folder / "flowlm_step_ane.mlmodelc", options.eosAtPosition, split);
  writePocketTtsFlowDecoder(folder / "flow_decoder_fused.mlmodelc");
  writePocketTtsMimiDecoder(folder / "mimi_decoder.mlmodelc", {.failAtFrame = options.mimiFailAtFrame});
  // The fields not named keep their defaults: float16 states, an "is_eos" output and no
  // "new_position".
  writePocketTtsStateModel(folder / "pocket_state.mlmodelc", {.layers = options.layers,
                                                              .eosAtPosition = options.stateEosAtPosition,
                                                              .quietLogit = options.quietLogit,
                                                              .endLogit = options.endLogit});
  const auto floats = [](int count, float value) {
    std::string bytes;
    for (int i = 0; i < count; ++i) vocastrand::littleendian::appendF32(bytes, value);
    return bytes;
  };
  const fs::path constants = folder / "constants_bin";
  fs::create_directories(constants);
  const auto write = [&](const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next one is written. Binary mode keeps bytes that look like line ends unchanged.
    std::ofstream(constants / name, std::ios::binary) << bytes;
  };
  write("bos_emb.bin", floats(32, 0.25f));
  write("text_embed_table.bin", floats(8 * 1024, 0.125f));
  // Writing an empty string still creates the file, so it exists with a length of zero.
  write("tokenizer.model", "");
  write("bos_before_voice.bin", floats(1024, 0.5f));
  // Without the flag nothing is written, and a projection file already in the folder is left in
  // place.
  if (options.speakerProjection) write("speaker_proj_weight.bin", pocketTtsProjectionBytes(97));
}

}  // namespace testsupport
